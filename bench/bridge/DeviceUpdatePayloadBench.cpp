// What one device update costs each side: the sender writes the whole map after every event, the
// receiver reads every update it is sent.
#include <benchmark/benchmark.h>

#include "VidlaneRimlo/bridge/AppleMobileDeviceUpdatePayload.h"

namespace {

rimlo::AppleMobileDeviceMap mapOfSize(int count) {
  rimlo::AppleMobileDeviceMap devices;
  for (int i = 0; i < count; ++i) {
    const std::string id = "00008110-00" + std::to_string(100000 + i) + "A3C01801E";
    devices[id] = {id, "Kim's iPhone " + std::to_string(i), true, i % 2 == 0, "iPhone15,2", "iPhone 14 Pro", "1", "11"};
  }
  return devices;
}

void writePayload(benchmark::State& state) {
  const auto devices = mapOfSize(static_cast<int>(state.range(0)));
  std::size_t length = 0;
  for (auto _ : state) {
    const std::string text = rimlo::deviceUpdatePayload::write(devices);
    length = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(rimlo::deviceUpdatePayload::writeJson(devices).size());
  state.counters["payload_chars"] = static_cast<double>(length);
}

void readPayload(benchmark::State& state) {
  const std::string text = rimlo::deviceUpdatePayload::write(mapOfSize(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto devices = rimlo::deviceUpdatePayload::read(text);
    benchmark::DoNotOptimize(devices);
  }
}

BENCHMARK(writePayload)->Arg(1)->Arg(4)->Arg(32);
BENCHMARK(readPayload)->Arg(1)->Arg(4)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
