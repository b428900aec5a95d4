#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>

#include "Rimlo/settings/recording/DirectoryPicker.h"
#include "bench/common/QtBenchmarkMain.h"

namespace {

// The picker's menu for a folder twelve levels deep, built as it is each time it opens: every
// row's icon looked up and fitted again, nothing cached.
void BM_DirectoryPickerMenu(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / "rimlo-picker-bench";
  // Twelve folders below the root ("/" not counted).
  auto deep = root;
  for (auto levels = std::distance(root.begin(), root.end()) - 1; levels < 12; ++levels) {
    deep /= "level" + std::to_string(levels);
  }
  std::filesystem::create_directories(deep);
  rimlo::DirectoryPicker picker;
  picker.setSelection(deep);
  for (auto _ : state) {
    picker.rebuildMenu();
    benchmark::DoNotOptimize(picker.count());
  }
  state.counters["rows"] = picker.count();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_DirectoryPickerMenu)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return rimlo::bench::runBenchmarksInside<QApplication>(argc, argv, rimlo::bench::Platform::offscreen);
}
