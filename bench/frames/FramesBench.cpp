// Opening the shipped frame pack, reading one frame from it, and making frames with the look-alike
// fallback. Reads the pack the build made (build/<preset>/share/rimlo/Complete.rimlos).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>

#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "bench/common/QtBenchmarkMain.h"

namespace {

using rimlo::DeviceFinish;
using rimlo::DeviceModel;
using rimlo::DeviceRimlo;
using rimlo::RimloPack;

std::filesystem::path packPath() {
  return std::filesystem::path(RIMLO_BUILT_RESOURCE_DIR) / "Complete.rimlos";
}

// Constructs and destroys the pack in every iteration, so the time covers both as well as the
// lookup.
void BM_OpenPack(benchmark::State& state) {
  for (auto _ : state) {
    RimloPack pack(packPath());
    benchmark::DoNotOptimize(pack.lookup().size());
  }
}
BENCHMARK(BM_OpenPack)->Unit(benchmark::kMicrosecond);

// The pack is opened before the timed loop, so only the read of one entry is measured. The sizes
// are summed over all iterations to give a throughput.
void BM_DataForOneFrame(benchmark::State& state) {
  RimloPack pack(packPath());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = pack.data("iphone_15_pro-special.png");
    bytes += data.size();
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_DataForOneFrame)->Unit(benchmark::kMicrosecond);

// The iPhone 13 was never sold in purple: its frame is the iPhone 12's, found by the look-alike search.
void BM_DeviceRimloLookAlike(benchmark::State& state) {
  // fromID returns an optional that is dereferenced unchecked, so the identifier must be one the
  // model table knows.
  const DeviceModel model = *DeviceModel::fromID("iPhone14,5");
  for (auto _ : state) {
    auto frame = DeviceRimlo::makePreferring(model, DeviceFinish::purple);
    // A frame carrying the requested model's own id would mean the look-alike search was not what
    // got timed, so that counts as an error just like no frame.
    if (!frame || frame->model().id == model.id) state.SkipWithError("no look-alike frame");
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_DeviceRimloLookAlike)->Unit(benchmark::kMicrosecond);

// Times the default frame for a model built from an identifier through unknown, with no finish
// given.
void BM_DeviceRimloDefault(benchmark::State& state) {
  const DeviceModel model = DeviceModel::unknown("iPhone99,9");
  for (auto _ : state) benchmark::DoNotOptimize(DeviceRimlo::defaultRimlo(model));
}
BENCHMARK(BM_DeviceRimloDefault)->Unit(benchmark::kMicrosecond);

// Makes the frame anew inside the loop, so each image() call is the first on its object; the time
// includes make.
void BM_FirstImageOfAFrame(benchmark::State& state) {
  const DeviceModel model = *DeviceModel::fromID("iPhone16,1");
  for (auto _ : state) {
    auto frame = DeviceRimlo::make(model, DeviceFinish::special);
    benchmark::DoNotOptimize(frame->image());
  }
}
BENCHMARK(BM_FirstImageOfAFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a value already in the environment. packPath uses the built folder directly,
  // so the two pack benchmarks ignore such an override.
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 0);
  return rimlo::bench::runBenchmarksInside<QGuiApplication>(argc, argv, rimlo::bench::Platform::offscreen);
}
