// Decoding a large manifest into a catalog (and every stream address), beside
// the raw JSON parse of the same bytes: the catalog build should cost no more
// than twice the parse.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "catalog/radio_catalog.h"

namespace {

// Builds a manifest of `trackCount` tracks: every 500th is titled as the station, every 7th has a
// null artist, and object keys hold spaces, '#' and parentheses, twelve tracks to an album; for
// example i = 25 gives "music/album 2/Track #25 (live).mp3".
QByteArray manifestOf(int trackCount)
{
    QByteArray text = R"({"version": 3, "tracks": [)";
    for (int i = 0; i < trackCount; ++i) {
        // A comma before every entry but the first keeps the array valid JSON.
        if (i > 0)
            text += ',';
        const QByteArray n = QByteArray::number(i);
        const bool station = i % 500 == 0;
        text += R"({"id": "trk-)" + n + R"(", "title": ")"
            + (station ? QByteArray("Mossgate Radio") : "Night Walk " + n) + R"(", "artist": )"
            + (i % 7 == 0 ? QByteArray("null") : QByteArray(R"("Quorvel & Friends")"))
            + R"(, "objectKey": "music/album )" + QByteArray::number(i / 12) + "/Track #" + n + R"( (live).mp3"})";
    }
    text += "]}";
    return text;
}

const QByteArray &bigManifest()
{
    // Built once on first use and shared, so both benchmarks read the same bytes.
    static const QByteArray manifest = manifestOf(50000);
    return manifest;
}

void RawJsonParse(benchmark::State &state)
{
    const QByteArray &bytes = bigManifest();
    for (auto _ : state) {
        auto document = nlohmann::ordered_json::parse(bytes.cbegin(), bytes.cend());
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    // Fixed at 50000 to match `bigManifest`.
    state.counters["tracks"] = 50000;
}

void CatalogBuildWithStreamUris(benchmark::State &state)
{
    const QByteArray &bytes = bigManifest();
    const QString base = QStringLiteral("https://catalog.example.org");
    for (auto _ : state) {
        const auto catalog = mossgate::RadioCatalog::fromManifestBytes(bytes);
        qsizetype total = 0;
        // Summing the address lengths forces each stream address to be built and kept, so it is
        // not optimised away.
        for (const auto &track : catalog.tracks())
            total += track.streamUri(base).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

} // namespace

BENCHMARK(RawJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogBuildWithStreamUris)->Unit(benchmark::kMillisecond);
int main(int argc, char **argv)
{
    return mossgate::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
