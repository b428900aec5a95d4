#pragma once
#include <benchmark/benchmark.h>
#include <stdlib.h>

namespace rimlo::bench {

enum class Platform { asGiven, offscreen };

// Runs the registered benchmarks inside one Qt application of type `Application`
// (QCoreApplication, QGuiApplication or QApplication) made for the whole run. With `offscreen`, Qt
// draws off the screen unless the environment names a platform of its own.
template <class Application>
int runBenchmarksInside(int argc, char** argv, Platform platform = Platform::asGiven) {
  if (platform == Platform::offscreen) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  Application application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace rimlo::bench
