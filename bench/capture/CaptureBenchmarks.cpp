// Live capture from simulated phones at full screen size: delivered frame rate, dropped frames,
// CPU per device and the delay from a frame's creation at the source to its arrival at a tap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "VidlaneRimlo/capture/ExternalDeviceCapture.h"
#include "bench/common/FrameDelayTap.h"
#include "bench/common/Measurements.h"
#include "media/core/HostClock.h"
#include "media/core/SampleBuffer.h"
#include "platform/virtual/PhoneScreenRenderer.h"
#include "platform/virtual/VirtualDevices.h"
#include "tests/support/TestKit.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

using bench::FrameDelayTap;

void BM_LiveCapture(benchmark::State& state) {
  const int deviceCount = static_cast<int>(state.range(0));
  const auto measureFor = 4s;
  for (auto _ : state) {
    test::TestKit kit;
    std::vector<std::shared_ptr<ExternalDeviceCapture>> captures;
    std::vector<std::shared_ptr<FrameDelayTap>> taps;
    std::vector<ExternalDeviceCapture::TapSubscription> subscriptions;
    for (int i = 0; i < deviceCount; ++i) {
      platform::VirtualDeviceSpec spec;
      spec.identifier = "bench-" + std::to_string(i);
      spec.productType = "iPhone15,2";
      spec.name = "Bench Phone";
      spec.screenWidthPixels = 1170;
      spec.screenHeightPixels = 2532;
      spec.framesPerSecond = 60;
      kit.devices().add(spec)->attach();
      ExternalDeviceCapture::Timings timings;
      timings.waitWithoutDeviceInformation = 0ms;
      captures.push_back(ExternalDeviceCapture::create(spec.identifier, kit.context(), timings));
      taps.push_back(std::make_shared<FrameDelayTap>());
      subscriptions.push_back(captures.back()->addTap(taps.back()));
    }
    for (auto& capture : captures) capture->connect().get();
    std::this_thread::sleep_for(1s);  // warm up: negotiation, pools, first frames
    for (auto& tap : taps) tap->setMeasuring(true);
    const double cpuBefore = bench::cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(measureFor);
    const double cpu = bench::cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();

    std::uint64_t frames = 0, dropped = 0;
    std::vector<std::int64_t> delays;
    for (auto& tap : taps) {
      tap->setMeasuring(false);
      const FrameDelayTap::Counts counts = tap->counts();
      frames += counts.frames;
      dropped += counts.dropped;
      delays.insert(delays.end(), counts.delaysNs.begin(), counts.delaysNs.end());
    }
    state.counters["fps_per_device"] = frames / wall / deviceCount;
    state.counters["dropped_frames"] = static_cast<double>(dropped);
    state.counters["cpu_percent_per_device"] = 100.0 * cpu / wall / deviceCount;
    state.counters["delay_median_ms"] = bench::percentile(delays, 0.5) / 1e6;
    state.counters["delay_p99_ms"] = bench::percentile(delays, 0.99) / 1e6;

    subscriptions.clear();
    captures.clear();
    kit.devices().removeAll();
  }
}
BENCHMARK(BM_LiveCapture)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Drawing one frame of the simulated screen into pooled memory (what the source does per frame).
void BM_PhoneScreenRender(benchmark::State& state) {
  platform::PhoneScreenRenderer renderer(1170, 2532);
  std::vector<std::vector<std::uint8_t>> luma(3, std::vector<std::uint8_t>(1172 * 2532));
  std::vector<std::vector<std::uint8_t>> chroma(3, std::vector<std::uint8_t>(1172 * 1266));
  std::uint64_t frame = 0;
  for (auto _ : state) {
    const std::size_t slot = frame % 3;
    renderer.render(platform::VirtualOrientation::portrait, frame, static_cast<int>(frame / 60), luma[slot].data(),
                    1172, chroma[slot].data(), 1172);
    benchmark::DoNotOptimize(luma[slot].data());
    ++frame;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frame));
}
BENCHMARK(BM_PhoneScreenRender)->Unit(benchmark::kMicrosecond);

// Wrapping one delivered sample (what each video and audio delivery does before the taps see it).
void BM_SampleFromGstSample(benchmark::State& state) {
  const auto template_ = SampleBuffer::makeVideo(1170, 2532, MediaTime(0, 600));
  GstSample* raw = template_->gstSample();
  for (auto _ : state) {
    auto sample = SampleBuffer::fromGstSample(raw, MediaType::video, 0);
    benchmark::DoNotOptimize(sample.get());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SampleFromGstSample)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rimlo

BENCHMARK_MAIN();
