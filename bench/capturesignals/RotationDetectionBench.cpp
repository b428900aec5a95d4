#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "VidlaneRimlo/capture/OrientationDetection.h"

namespace {

// An NV12 frame with a gradient and a block, so the comparison has real content to work on.
struct Frame {
  int width, height;
  std::vector<std::uint8_t> luma, chroma;
  rimlo::Nv12View view() const { return {luma.data(), width, chroma.data(), width, width, height}; }
};

Frame makeFrame(int width, int height) {
  Frame frame{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height),
              std::vector<std::uint8_t>(static_cast<std::size_t>(width) * ((height + 1) / 2))};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      frame.luma[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(16 + (x * 200 / width + y * 19 / height) % 220);
  for (std::size_t i = 0; i < frame.chroma.size(); ++i) frame.chroma[i] = static_cast<std::uint8_t>(64 + (i * 7) % 128);
  return frame;
}

// One detection: the last portrait frame against the first landscape frame, both scaled by 0.1.
void BM_RotationDetection(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const Frame portrait = makeFrame(width, height);
  const Frame landscape = makeFrame(height, width);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rimlo::isRotatedClockwise(portrait.view(), landscape.view()));
  }
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

}  // namespace

BENCHMARK(BM_RotationDetection)->Args({1170, 2532})->Args({2048, 2732})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
