#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>

#include "Rimlo/settings/SettingsKeys.h"
#include "bench/common/QtBenchmarkMain.h"
#include "typed-settings/UserDefaults.h"

namespace {

std::filesystem::path freshFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rimlo-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// One change with a document of `range(0)` entries: encode, write, fsync, rename.
void BM_UserDefaultsWrite(benchmark::State& state) {
  const auto folder = freshFolder();
  {
    rimlo::UserDefaults defaults(folder);
    for (int i = 0; i < state.range(0); ++i) defaults.set("key " + std::to_string(i), rimlo::PropertyValue(i));
    std::int64_t value = 0;
    for (auto _ : state) defaults.set("counter", rimlo::PropertyValue(++value));
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_UserDefaultsWrite)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A typed read of the per-device map with `range(0)` devices (decoding the JSON text).
void BM_DeviceMapRead(benchmark::State& state) {
  const auto folder = freshFolder();
  {
    rimlo::UserDefaults defaults(folder);
    rimlo::DeviceSpecificSettingsMap map;
    for (int i = 0; i < state.range(0); ++i) map["device " + std::to_string(i)].deviceModelID = "iPhone15,2";
    rimlo::SettingsKeys().deviceSpecificSettings.write(defaults, map);
    for (auto _ : state) benchmark::DoNotOptimize(rimlo::SettingsKeys().deviceSpecificSettings.read(defaults));
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DeviceMapRead)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The store posts its change signal to the main queue.
  return rimlo::bench::runBenchmarksInside<QCoreApplication>(argc, argv);
}
