// Manifest decoding must either give a catalog or raise one of the catalog's
// own errors; anything else (a crash, another exception) is a finding.
#include <cstddef>
#include <cstdint>

#include "catalog/radio_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const auto catalog = mossgate::RadioCatalog::fromManifestBytes(bytes);
        for (const auto &track : catalog.tracks())
            (void)track.streamUri(QStringLiteral("https://catalog.example.org"));
    } catch (const mossgate::CatalogFormatError &) {
    } catch (const mossgate::CatalogTypeError &) {
    }
    return 0;
}
