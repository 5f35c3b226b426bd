// What the head of an answer to a Range request says, on its own: which
// bytes follow and what the object's size is, or why they are not the ones
// asked for. The real answers are in tst_http_stream.
#include <QTest>

#include "http_answer.h"

using namespace mossgate::audio_backend;

namespace {

using OptionalSize = std::optional<std::int64_t>;

// Builds an answer head from its parts. An empty length stands for a missing Content-Length, and
// an empty contentRange or reason for a missing header or phrase.
AnswerHead answer(int status, OptionalSize length = {}, QByteArray contentRange = {}, QString reason = {})
{
    AnswerHead head;
    head.status = status;
    head.contentLength = length;
    head.contentRange = std::move(contentRange);
    head.reasonPhrase = std::move(reason);
    return head;
}

// A 200 carries no Content-Range, as from a server that ignores Range and sends the object from
// its start.
AnswerHead ok(OptionalSize length)
{
    return answer(200, length);
}

// A 206 here has no Content-Length, so the head must be read from Content-Range alone.
AnswerHead partial(const QByteArray &contentRange)
{
    return answer(206, {}, contentRange);
}

} // namespace

// These declarations let the three types serve as test data columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(AnswerHead)
Q_DECLARE_METATYPE(OptionalSize)
Q_DECLARE_METATYPE(AcceptedAnswer)

class TestHttpAnswer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The valid rows follow these rules: the unit must be "bytes", first must be digits (no sign),
    // last must not be before first, total must exceed last, and surrounding spaces are ignored.
    void parsesContentRange_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("total"); // -1: "*"
        QTest::newRow("a range of a known size")
            << QByteArray("bytes 600-999/1000") << true << 600LL << 999LL << 1000LL;
        QTest::newRow("the whole object") << QByteArray("bytes 0-0/1") << true << 0LL << 0LL << 1LL;
        QTest::newRow("size not known") << QByteArray("bytes 10-19/*") << true << 10LL << 19LL << -1LL;
        QTest::newRow("spaces around") << QByteArray("  bytes  5-9/10 ") << true << 5LL << 9LL << 10LL;
        // The values go past 32 bits, so offsets narrowed to int anywhere in the parse would fail
        // this row.
        QTest::newRow("beyond 4 GiB") << QByteArray("bytes 5000000000-5000000099/6000000000") << true << 5000000000LL
                                      << 5000000099LL << 6000000000LL;
        QTest::newRow("unsatisfied") << QByteArray("bytes */1000") << false << 0LL << 0LL << 0LL;
        QTest::newRow("last before first") << QByteArray("bytes 20-10/100") << false << 0LL << 0LL << 0LL;
        // A last byte of 99 needs a total of at least 100, so a total of 99 is rejected.
        QTest::newRow("total not beyond last") << QByteArray("bytes 0-99/99") << false << 0LL << 0LL << 0LL;
        QTest::newRow("another unit") << QByteArray("items 0-9/10") << false << 0LL << 0LL << 0LL;
        QTest::newRow("no total") << QByteArray("bytes 0-9") << false << 0LL << 0LL << 0LL;
        QTest::newRow("negative first") << QByteArray("bytes -5-9/10") << false << 0LL << 0LL << 0LL;
        QTest::newRow("not a number") << QByteArray("bytes a-9/10") << false << 0LL << 0LL << 0LL;
        QTest::newRow("empty") << QByteArray() << false << 0LL << 0LL << 0LL;
    }

    void parsesContentRange()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, valid);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(qint64, total);
        const std::optional<ContentRange> parsed = parseContentRange(header);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, (ContentRange{first, last, total < 0 ? OptionalSize() : OptionalSize(total)}));
    }

    // As the rows read it, AcceptedAnswer holds the bytes of the body to skip, the object's size,
    // and the offset where the body ends (last + 1 for a 206, the length for a 200).
    void readsAHead_data()
    {
        QTest::addColumn<AnswerHead>("head");
        QTest::addColumn<qint64>("askedFrom");
        QTest::addColumn<OptionalSize>("knownSize");
        QTest::addColumn<AcceptedAnswer>("accepted");
        QTest::addColumn<QString>("rejected"); // the failure's message; empty when accepted
        const OptionalSize none;
        const AcceptedAnswer no{};
        QTest::newRow("206 from the asked offset") << partial("bytes 600-999/1000") << 600LL << OptionalSize(1000)
                                                   << AcceptedAnswer{0, 1000, 1000} << QString();
        QTest::newRow("206, the first answer")
            << partial("bytes 0-999/1000") << 0LL << none << AcceptedAnswer{0, 1000, 1000} << QString();
        QTest::newRow("206 of a part, size not known")
            << partial("bytes 0-499/*") << 0LL << none << AcceptedAnswer{0, none, 500} << QString();
        // A server that ignores Range: the object from its start.
        QTest::newRow("200 when the start was asked")
            << ok(1000) << 0LL << none << AcceptedAnswer{0, 1000, 1000} << QString();
        // The body starts at byte 0 but 600 was asked for, so its first 600 bytes are skipped. The
        // length of 1000 matches the known size.
        QTest::newRow("200 when byte 600 was asked: skipped up to there")
            << ok(1000) << 600LL << OptionalSize(1000) << AcceptedAnswer{600, 1000, 1000} << QString();
        // Without a length, neither the size nor the end is known, yet the skip still applies.
        QTest::newRow("200 without a length")
            << ok(none) << 600LL << none << AcceptedAnswer{600, none, none} << QString();
        // Other bytes than asked for.
        QTest::newRow("200 no longer than what was had")
            << ok(500) << 600LL << OptionalSize(1000) << no << QStringLiteral("got the whole object, of 500 bytes");
        // Equal counts are rejected too: 600 bytes end exactly where the reading already stands.
        QTest::newRow("200 of exactly what was had")
            << ok(600) << 600LL << OptionalSize(600) << no << QStringLiteral("got the whole object, of 600 bytes");
        QTest::newRow("200 of another size") << ok(1200) << 600LL << OptionalSize(1000) << no
                                             << QStringLiteral("the object has 1200 bytes now, 1000 before");
        QTest::newRow("206 from another offset") << partial("bytes 0-999/1000") << 600LL << OptionalSize(1000) << no
                                                 << QStringLiteral("got \"bytes 0-999/1000\"");
        // "600-999/600" fails the rule that total must exceed last, so the message quotes the raw
        // header.
        QTest::newRow("206 whose size is what was had")
            << partial("bytes 600-999/600") << 600LL << none << no << QStringLiteral("got \"bytes 600-999/600\"");
        QTest::newRow("206 of another size") << partial("bytes 600-1199/1200") << 600LL << OptionalSize(1000) << no
                                             << QStringLiteral("the object has 1200 bytes now, 1000 before");
        QTest::newRow("206 without Content-Range")
            << partial(QByteArray()) << 0LL << none << no << QStringLiteral("got \"\"");
        // The reason phrase is appended to the status in the message.
        QTest::newRow("416") << answer(416, {}, {}, QStringLiteral("Range Not Satisfiable")) << 1000LL
                             << OptionalSize(1000) << no << QStringLiteral("HTTP 416 Range Not Satisfiable");
        QTest::newRow("503 without a reason") << answer(503) << 0LL << none << no << QStringLiteral("HTTP 503");
    }

    void readsAHead()
    {
        QFETCH(AnswerHead, head);
        QFETCH(qint64, askedFrom);
        QFETCH(OptionalSize, knownSize);
        QFETCH(AcceptedAnswer, accepted);
        QFETCH(QString, rejected);
        // The result is a variant holding either an AcceptedAnswer or a RejectedAnswer.
        const auto answer = readAnswerHead(head, askedFrom, knownSize);
        if (rejected.isEmpty()) {
            QVERIFY(std::holds_alternative<AcceptedAnswer>(answer));
            QCOMPARE(std::get<AcceptedAnswer>(answer), accepted);
            return;
        }
        QVERIFY(std::holds_alternative<RejectedAnswer>(answer));
        const RejectedAnswer &failure = std::get<RejectedAnswer>(answer);
        // Only the message's ending is checked, so any context placed before it does not matter.
        QVERIFY2(failure.message.endsWith(rejected), qPrintable(failure.message));
        // Any status other than 200 or 206 must fail as HttpStatus and carry that code. A 200 or
        // 206 with the wrong bytes fails as RangeMismatch.
        const bool isStatus = head.status != 200 && head.status != 206;
        QCOMPARE(failure.failure.kind, isStatus ? StreamFailure::Kind::HttpStatus : StreamFailure::Kind::RangeMismatch);
        if (isStatus)
            QCOMPARE(failure.failure.status, head.status);
    }
};

// The tests need an event loop but no GUI application.
QTEST_GUILESS_MAIN(TestHttpAnswer)
#include "tst_http_answer.moc"
