// A phone streaming its 1170 x 2532 screen at 60 fps over simulated USB: the delay our path adds
// from the packet's arrival to the sample reaching the taps (decode, NV12, the capture pipeline),
// frames delivered and dropped, and CPU per frame; beside it, what one picture costs to decode on
// its own and what the simulated device spends drawing and encoding it (not our path's cost).
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "VidlaneRimlo/capture/ExternalDeviceCapture.h"
#include "bench/common/FrameDelayTap.h"
#include "bench/common/Measurements.h"
#include "media/codec/H264Decoder.h"
#include "media/codec/H264Encoder.h"
#include "media/core/HostClock.h"
#include "media/core/SampleBuffer.h"
#include "platform/linux/usbscreen/UsbScreenElements.h"
#include "platform/virtual/PhoneScreenRenderer.h"
#include "tests/support/TestKit.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1170;
constexpr int kHeight = 2532;
constexpr int kFramesPerSecond = 60;

using bench::cpuSeconds;
using bench::FrameDelayTap;

// Delays from the moment the frame's packet arrived from the device, which the path stamps on it.
std::optional<std::int64_t> packetArrival(const SampleBufferRef& sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample->gstSample());
  const auto caps = GstCapsRef::adopt(gst_caps_new_empty_simple(platform::usbscreen::kArrivalTimestampCaps));
  GstReferenceTimestampMeta* arrival = buffer ? gst_buffer_get_reference_timestamp_meta(buffer, caps.get()) : nullptr;
  if (arrival == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(arrival->timestamp);
}

void BM_UsbScreenStreaming(benchmark::State& state) {
  const auto measureFor = 6s;
  for (auto _ : state) {
    test::TestKit kit;
    platform::VirtualDeviceSpec spec;
    spec.identifier = "00008110-000A1B2C3D4E5F60";
    spec.productType = "iPhone14,5";
    spec.screenWidthPixels = kWidth;
    spec.screenHeightPixels = kHeight;
    spec.framesPerSecond = kFramesPerSecond;
    spec.screenOverUsb = true;
    auto phone = kit.devices().add(spec);
    phone->attach();
    auto capture = ExternalDeviceCapture::create(spec.identifier, kit.context(), test::TestKit::quietTimings());
    auto tap = std::make_shared<FrameDelayTap>(packetArrival);
    auto subscription = capture->addTap(tap);
    capture->connect().get();
    std::this_thread::sleep_for(2s);  // past the switch, the first key frame and the warm-up
    const double cpuBefore = cpuSeconds();
    tap->setMeasuring(true);
    std::this_thread::sleep_for(measureFor);
    tap->setMeasuring(false);
    const double cpu = cpuSeconds() - cpuBefore;
    const FrameDelayTap::Counts counts = tap->counts();
    const double frames = static_cast<double>(std::max<std::uint64_t>(counts.frames, 1));
    state.counters["delivered_fps"] = static_cast<double>(counts.frames) / 6.0;
    state.counters["frames_delivered"] = static_cast<double>(counts.frames);
    state.counters["frames_dropped"] = static_cast<double>(counts.dropped);
    state.counters["delay_median_ms"] = bench::percentile(counts.delaysNs, 0.5) / 1e6;
    state.counters["delay_p99_ms"] = bench::percentile(counts.delaysNs, 0.99) / 1e6;
    state.counters["process_cpu_ms_per_frame"] = cpu * 1000.0 / frames;
    subscription.reset();
    capture.reset();
    kit.devices().removeAll();
  }
}
BENCHMARK(BM_UsbScreenStreaming)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One stream of the simulated screen, encoded once for the two benchmarks below.
struct EncodedStream {
  Bytes configuration;
  std::vector<Bytes> samples;
  double encodeCpuMsPerFrame = 0;
};

const EncodedStream& encodedStream() {
  static const EncodedStream stream = [] {
    EncodedStream result;
    platform::PhoneScreenRenderer renderer(kWidth, kHeight);
    H264Encoder encoder(kWidth, kHeight, kFramesPerSecond);
    Bytes luma(static_cast<std::size_t>(kWidth) * kHeight), chroma(luma.size() / 2);
    const double before = cpuSeconds();
    for (int frame = 0; frame < 120; ++frame) {
      renderer.render(platform::VirtualOrientation::portrait, static_cast<std::uint64_t>(frame), 0, luma.data(), kWidth,
                      chroma.data(), kWidth);
      result.samples.push_back(encoder.encode(luma.data(), kWidth, chroma.data(), kWidth, frame).data);
    }
    result.encodeCpuMsPerFrame = (cpuSeconds() - before) * 1000.0 / 120;
    result.configuration = encoder.decoderConfiguration();
    return result;
  }();
  return stream;
}

void BM_DecodeToNV12(benchmark::State& state) {
  const EncodedStream& stream = encodedStream();
  H264Decoder decoder;
  decoder.configure(stream.configuration);
  Bytes luma(static_cast<std::size_t>(kWidth) * kHeight), chroma(luma.size() / 2);
  std::size_t next = 0;
  const double before = cpuSeconds();
  for (auto _ : state) {
    // Restart at the key frame, as a stream does every two seconds.
    if (next == stream.samples.size()) next = 0;
    if (const AVFrame* picture = decoder.decode(stream.samples[next++])) {
      H264Decoder::writeNV12(*picture, luma.data(), kWidth, chroma.data(), kWidth);
    }
    benchmark::DoNotOptimize(luma.data());
  }
  state.counters["cpu_ms_per_frame"] = (cpuSeconds() - before) * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodeToNV12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SimulatedDeviceDrawAndEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(encodedStream().samples.size());
  state.counters["cpu_ms_per_frame"] = encodedStream().encodeCpuMsPerFrame;
}
BENCHMARK(BM_SimulatedDeviceDrawAndEncode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rimlo

BENCHMARK_MAIN();
