// Encode and decode speed of the LZFSE codec on a device map (the notification payload) and on
// 1 MiB of mixed data. Reported bytes per second count uncompressed bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "foundation/compression/Lzfse.h"

namespace {

using rimlo::Bytes;

Bytes deviceMap() {
  std::string json = "{";
  for (int i = 0; json.size() < 2048; ++i) {
    const std::string id = "00008110-001A2B3C4D5E" + std::to_string(1000 + i) + "E";
    if (i > 0) json += ",";
    json += "\"" + id + "\":{\"connected\":true,\"deviceColor\":\"1\",\"deviceEnclosureColor\":\"4\",\"id\":\"" + id +
            "\",\"name\":\"Kim\\/s iPhone " + std::to_string(i) + "\",\"paired\":true,\"productType\":\"iPhone14,5\"}";
  }
  return rimlo::bytesOf(json + "}");
}

// Random stretches, runs, repeats of earlier data and text, in turns.
Bytes mixedData() {
  std::mt19937 random(42);
  const Bytes text = deviceMap();
  Bytes out;
  while (out.size() < (1u << 20)) {
    const std::size_t length = 1 + random() % 4000;
    switch (random() % 4) {
      case 0:
        for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<std::uint8_t>(random()));
        break;
      case 1:
        out.insert(out.end(), length, static_cast<std::uint8_t>(random()));
        break;
      case 2:
        if (!out.empty()) {
          const std::size_t from = random() % out.size();
          for (std::size_t i = 0; i < length; ++i) out.push_back(out[from + i % (out.size() - from)]);
        }
        break;
      default: {
        const std::size_t from = random() % text.size();
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(from), text.end());
      }
    }
  }
  out.resize(1u << 20);
  return out;
}

void encodeBench(benchmark::State& state, const Bytes& input) {
  std::size_t encodedSize = 0;
  for (auto _ : state) {
    const Bytes encoded = rimlo::lzfse::encode(input);
    encodedSize = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] = static_cast<double>(encodedSize) / static_cast<double>(input.size());
}

void decodeBench(benchmark::State& state, const Bytes& input) {
  const Bytes encoded = rimlo::lzfse::encode(input);
  for (auto _ : state) {
    const Bytes decoded = rimlo::lzfse::decode(encoded, input.size());
    benchmark::DoNotOptimize(decoded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_EncodeDeviceMap(benchmark::State& state) {
  encodeBench(state, deviceMap());
}
void BM_DecodeDeviceMap(benchmark::State& state) {
  decodeBench(state, deviceMap());
}
void BM_EncodeMixed1MiB(benchmark::State& state) {
  encodeBench(state, mixedData());
}
void BM_DecodeMixed1MiB(benchmark::State& state) {
  decodeBench(state, mixedData());
}

BENCHMARK(BM_EncodeDeviceMap);
BENCHMARK(BM_DecodeDeviceMap);
BENCHMARK(BM_EncodeMixed1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMixed1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
