#pragma once
// main() of a benchmark that needs the program's GUI application: offscreen unless the caller
// chose a platform, then every registered benchmark.

#include "app/Application.h"

#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <functional>

namespace benchsupport {

// `registerMore` runs once the application exists (benchmarks registered at run time).
inline int RunGuiBenchmarks(int argc, char** argv, const std::function<void()>& registerMore = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    spectr::Application app(argc, argv);
    if (registerMore) registerMore();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
