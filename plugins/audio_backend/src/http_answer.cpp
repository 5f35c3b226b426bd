/*
 * Reads the head of an answer to a Range request. It decides whether the body that follows starts
 * at the asked offset, how many leading bytes to skip, and where the body and the object end. A
 * 200 answer is taken as the whole object. A 206 answer must begin exactly at the asked byte. Any
 * other status is rejected with that status. A size that differs from an earlier answer is a range
 * mismatch.
 */
#include "http_answer.h"

namespace mossgate::audio_backend {

std::optional<ContentRange> parseContentRange(const QByteArray &header)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    // "bytes " is six characters, so mid(6) leaves "FIRST-LAST/TOTAL".
    const QByteArray range = value.mid(6).trimmed();
    const auto slash = range.indexOf('/');
    const auto dash = range.indexOf('-');
    if (slash < 0 || dash < 0 || dash > slash)
        return std::nullopt;
    bool firstOk = false;
    bool lastOk = false;
    ContentRange parsed;
    parsed.first = range.left(dash).toLongLong(&firstOk);
    parsed.last = range.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
    if (!firstOk || !lastOk || parsed.first < 0 || parsed.last < parsed.first)
        return std::nullopt;
    const QByteArray total = range.mid(slash + 1);
    if (total != "*") {
        bool totalOk = false;
        parsed.total = total.toLongLong(&totalOk);
        // TOTAL must exceed LAST: "0-99/100" passes, "0-99/99" does not.
        if (!totalOk || *parsed.total <= parsed.last)
            return std::nullopt;
    }
    return parsed;
}

std::variant<AcceptedAnswer, RejectedAnswer> readAnswerHead(const AnswerHead &head, std::int64_t askedFrom,
                                                            std::optional<std::int64_t> knownSize)
{
    const auto mismatch = [&](const QString &what) {
        return RejectedAnswer{.failure = {.kind = StreamFailure::Kind::RangeMismatch},
                              .message = QStringLiteral("Asked for the bytes from %1, %2").arg(askedFrom).arg(what)};
    };

    AcceptedAnswer accepted;
    if (head.status == 200) {
        // A 200 answer sends from byte 0, so with askedFrom 5000 the first 5000 bytes are skipped.
        accepted.skip = askedFrom;
        if (head.contentLength) {
            accepted.total = *head.contentLength;
            accepted.bodyEnd = accepted.total;
            // An object of 5000 bytes or fewer, asked from 5000, leaves nothing after the skip.
            if (askedFrom > 0 && *accepted.total <= askedFrom)
                return mismatch(QStringLiteral("got the whole object, of %1 bytes").arg(*accepted.total));
        }
    } else if (head.status == 206) {
        const std::optional<ContentRange> range = parseContentRange(head.contentRange);
        if (!range || range->first != askedFrom || (range->total && *range->total <= askedFrom))
            return mismatch(QStringLiteral("got \"%1\"").arg(QString::fromLatin1(head.contentRange)));
        accepted.total = range->total;
        // LAST is inclusive: "bytes 100-199/1000" gives bodyEnd 200.
        accepted.bodyEnd = range->last + 1;
    } else {
        return RejectedAnswer{.failure = {.kind = StreamFailure::Kind::HttpStatus, .status = head.status},
                              .message = QStringLiteral("HTTP %1 %2").arg(head.status).arg(head.reasonPhrase).trimmed()};
    }
    // Checked only when this answer tells a total and an earlier one told a size.
    if (accepted.total && knownSize && *accepted.total != *knownSize)
        return mismatch(QStringLiteral("the object has %1 bytes now, %2 before").arg(*accepted.total).arg(*knownSize));
    return accepted;
}

} // namespace mossgate::audio_backend
