#pragma once

// The one `main` of the Google Benchmark programs: a Qt application object of
// the kind the measured code needs (QCoreApplication for an event loop,
// QGuiApplication for fonts, pictures and QML), an optional set-up step, then
// the benchmarks chosen on the command line.
#include <functional>

#include <benchmark/benchmark.h>

namespace mossgate::bench {

template <typename Application>
int runBenchmarks(int &argc, char **argv, const std::function<void()> &setUp = {})
{
    Application application(argc, argv);
    if (setUp)
        setUp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace mossgate::bench
