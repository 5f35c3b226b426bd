// Decoding stored profile text never raises; a decoded library re-encodes
// and decodes to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "library/listener_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto library = mossgate::ListenerProfileLibrary::tryDecode(bytes);
    if (library) {
        const QByteArray text = library->encode();
        const auto again = mossgate::ListenerProfileLibrary::tryDecode(text);
        if (!again || again->encode() != text)
            std::abort();
    }
    return 0;
}
