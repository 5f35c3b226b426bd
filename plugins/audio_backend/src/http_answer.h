#pragma once

// What the head of an answer to a stream's Range request says: which bytes
// of the object follow, or why they are not the ones asked for. Pure
// functions of the head's fields, so that they are tested by tables.

#include <cstdint>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QString>

#include "stream_recovery.h"

namespace mossgate::audio_backend {

// "bytes FIRST-LAST/TOTAL", TOTAL perhaps "*".
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> total;
    bool operator==(const ContentRange &) const = default;
};

// Nothing for a header that is not a satisfied byte range ("bytes */N",
// LAST before FIRST, TOTAL not beyond LAST, another unit).
std::optional<ContentRange> parseContentRange(const QByteArray &header);

// The fields of an answer's head that tell which bytes follow.
struct AnswerHead {
    int status = 0;
    std::optional<std::int64_t> contentLength;
    QByteArray contentRange;
    QString reasonPhrase;
};

// The bytes that follow an accepted head.
struct AcceptedAnswer {
    // Bytes of the body before the asked offset, to be skipped: a server
    // that ignores Range (200) sends the object from its start.
    std::int64_t skip = 0;
    // The object's size, when the answer tells it.
    std::optional<std::int64_t> total;
    // Where the body ends in the object, when the answer tells it.
    std::optional<std::int64_t> bodyEnd;
    bool operator==(const AcceptedAnswer &) const = default;
};

// Why the bytes that follow cannot be used; `message` without the address.
struct RejectedAnswer {
    StreamFailure failure;
    QString message;
};

// The head of the answer to "Range: bytes=`askedFrom`-", for an object whose
// size was `knownSize` by the answers before (none before the first).
std::variant<AcceptedAnswer, RejectedAnswer> readAnswerHead(const AnswerHead &head, std::int64_t askedFrom,
                                                            std::optional<std::int64_t> knownSize);

} // namespace mossgate::audio_backend
