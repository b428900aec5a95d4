// Recording a full-size phone screen: 30 s at 1170x2532 and 60 fps, once from the simulated
// phone's live capture and once from a busy source (a pre-rendered scrolling page replayed at
// 60 fps), on at most 8 cores, with the live view painting the same capture beside the recorder
// (offscreen, 390x844 points). Reports the encoder, the frames written per second, the skipped
// and dropped frames, the peak ring fill, CPU per frame, the frames the view painted per second,
// peak RSS and the time from the stop to the finished file. The goal: no frame skipped or dropped; with software x265
// on 8 cores at least no drop-oldest, a ring at or below 31 frames, every frame accounted for and a stop under a
// second.
//
//   bench_recorder                          both runs, 30 s each
//   bench_recorder --seconds N --keep PATH  a short run from the simulated phone, keeping its movie
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sys/resource.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VidlaneRimlo/liveview/ExternalDeviceCaptureView.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecorder.h"
#include "bench/common/Measurements.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "media/core/GstHandles.h"
#include "media/core/HostClock.h"
#include "media/core/MediaStartup.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/TestKit.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1170;
constexpr int kHeight = 2532;
constexpr int kFps = 60;

double peakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// A page of text lines scrolled by `offset` rows: dark lines of varying length on white.
GstBufferRef scrollingPage(const GstVideoInfo& info, int offset) {
  const auto buffer = GstBufferRef::adopt(gst_buffer_new_allocate(nullptr, info.size, nullptr));
  GstMapInfo map;
  gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE);
  for (int row = 0; row < kHeight; ++row) {
    std::uint8_t* line = map.data + info.offset[0] + static_cast<std::ptrdiff_t>(row) * info.stride[0];
    std::memset(line, 235, kWidth);
    const int pageRow = row + offset;
    const int lineOfText = pageRow / 48;
    if (pageRow % 48 < 28) {
      const int length = 200 + (lineOfText * 7919) % (kWidth - 280);
      for (int x = 40; x < 40 + length; ++x) {
        // Glyph-like strokes: a pattern that changes along the line and with the row.
        if (((x / 3) * 31 + (pageRow % 48) * 17 + lineOfText * 13) % 5 < 2) line[x] = 30;
      }
    }
  }
  std::memset(map.data + info.offset[1], 128, static_cast<std::size_t>(info.stride[1]) * (kHeight / 2));
  gst_buffer_unmap(buffer.get(), &map);
  return buffer;
}

// The pre-rendered page at host time `at`: its memory shared, not copied.
SampleBufferRef replayed(const GstBufferRef& page, GstCaps* caps, MediaTime at) {
  const auto buffer = GstBufferRef::adopt(gst_buffer_copy(page.get()));
  GST_BUFFER_PTS(buffer.get()) = static_cast<GstClockTime>(at.nanoseconds());
  const auto sample = GstSampleRef::adopt(gst_sample_new(buffer.get(), caps, nullptr, nullptr));
  return SampleBuffer::fromGstSample(sample.get(), MediaType::video, 0);
}

struct Result {
  std::string encoder;
  ExternalDeviceRecorder::Statistics counted;
  std::uint64_t painted = 0;  // frames the live view painted while recording
  double seconds = 0;
  double cpuSeconds = 0;
  double stopSeconds = 0;
  bool finished = false;
  std::string error;
};

std::string encoderFrom(const LogCapture& log) {
  for (const auto& message : log.messages()) {
    const auto at = message.find("Video is encoded with ");
    if (at != std::string::npos) return message.substr(at + 22, message.size() - at - 23);
  }
  return "?";
}

Result finishAndMeasure(ExternalDeviceRecorder& recorder, double cpuAtStart,
                        std::chrono::steady_clock::time_point began, const LogCapture& log) {
  Result result;
  const auto stopAt = std::chrono::steady_clock::now();
  result.seconds = std::chrono::duration<double>(stopAt - began).count();
  try {
    recorder.finish().get();
    result.finished = true;
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  result.stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
  result.cpuSeconds = bench::cpuSeconds() - cpuAtStart;
  result.counted = recorder.statistics();
  result.encoder = encoderFrom(log);
  return result;
}

void report(const char* name, const Result& result) {
  const auto& c = result.counted;
  const bool accounted = c.received == c.written + c.skipped + c.dropped;
  std::printf(
      "%-16s encoder %-10s written %.1f fps  received %lld written %lld skipped %lld dropped %lld%s  peak ring %td  "
      "CPU %.1f ms/frame  view %.1f fps  peak RSS %.0f MB  stop-to-file %.2f s%s%s\n",
      name, result.encoder.c_str(), c.written / result.seconds, static_cast<long long>(c.received),
      static_cast<long long>(c.written), static_cast<long long>(c.skipped), static_cast<long long>(c.dropped),
      accounted ? "" : " (NOT ACCOUNTED)", c.peakBufferFill,
      1000.0 * result.cpuSeconds / std::max<std::int64_t>(1, c.written), result.painted / result.seconds,
      peakRssMegabytes(), result.stopSeconds, result.finished ? "" : "  FAILED: ", result.error.c_str());
  std::fflush(stdout);
}

// The live view beside the recording: the capture's picture painted at 390x844 points.
class LiveView {
 public:
  // The picture is converted on `pool`, as the device's view converts it on the kit's pool.
  LiveView(const std::shared_ptr<ExternalDeviceCapture>& capture, Executor& pool) : view_(pool) {
    view_.resize(390, 844);
    view_.show();
    view_.setCapture(capture);
  }
  // Runs the main loop, which paints, until `done`.
  void paintUntil(const std::function<bool()>& done) {
    while (!done()) runMainLoopUntil(done, 100ms);
  }
  std::uint64_t painted() const { return view_.statistics().framesPainted; }

 private:
  ExternalDeviceCaptureView view_;
};

DeviceRimlo whiteRimlo() {
  test::useBuiltResources();
  return *DeviceRimlo::make(*DeviceModel::fromID("iPhone15,2"), DeviceFinish::white);
}

Result recordVirtualDevice(double seconds, const std::filesystem::path& path) {
  LogCapture log;
  test::TestKit kit;
  test::SmallVirtualDevice phone(kit, "bench-phone", kWidth, kHeight, kFps);
  const auto device = std::make_shared<ExternalDevice>("bench-phone", "Phone", DeviceModel::fromID("iPhone15,2"),
                                                       DeviceAvailability::available, kit.captureSetup());
  const auto capture = device->capture();
  capture->connect().get();
  while (!capture->previousVideoSampleBuffer()) std::this_thread::sleep_for(10ms);
  LiveView view(capture, kit.pool());
  const double cpu = bench::cpuSeconds();
  const auto began = std::chrono::steady_clock::now();
  auto recorder = ExternalDeviceRecorder::make(device, path, {kWidth, kHeight}, whiteRimlo());
  const std::uint64_t paintedBefore = view.painted();
  const auto end =
      began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  view.paintUntil([&] { return std::chrono::steady_clock::now() >= end; });
  Result result = finishAndMeasure(*recorder, cpu, began, log);
  result.painted = view.painted() - paintedBefore;
  return result;
}

Result recordBusySource(double seconds, const std::filesystem::path& path) {
  LogCapture log;
  test::TestKit kit;
  // A simulated phone whose capture is never connected: the pages are handed to its capture as
  // its video output would hand them, and the capture gives them to the recorder and the view.
  test::SmallVirtualDevice phone(kit, "busy-phone", kWidth, kHeight, kFps);
  const auto device = std::make_shared<ExternalDevice>("busy-phone", "Phone", DeviceModel::fromID("iPhone15,2"),
                                                       DeviceAvailability::available, kit.captureSetup());
  startMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, kWidth, kHeight);
  const auto caps = GstCapsRef::adopt(gst_video_info_to_caps(&info));
  // Half a second of scrolling, 8 rows a frame, replayed over and over.
  std::vector<GstBufferRef> pages;
  for (int n = 0; n < kFps / 2; ++n) pages.push_back(scrollingPage(info, n * 8));
  const auto capture = device->capture();
  LiveView view(capture, kit.pool());
  const double cpu = bench::cpuSeconds();
  const auto began = std::chrono::steady_clock::now();
  auto recorder = ExternalDeviceRecorder::make(device, path, {kWidth, kHeight}, whiteRimlo());
  const int frames = static_cast<int>(seconds * kFps);
  std::atomic<bool> replayedAll{false};
  std::thread source([&] {
    for (int n = 0; n < frames; ++n) {
      const auto due = began + std::chrono::microseconds(1'000'000LL * n / kFps);
      std::this_thread::sleep_until(due);
      // The same picture at a new time, as a replayed capture gives it.
      const auto& page = pages[static_cast<std::size_t>(n) % pages.size()];
      capture->captureOutputDidOutput(replayed(page, caps.get(), HostClock::now()));
    }
    replayedAll = true;
  });
  view.paintUntil([&] { return replayedAll.load(); });
  source.join();
  Result result = finishAndMeasure(*recorder, cpu, began, log);
  result.painted = view.painted();
  return result;
}

}  // namespace
}  // namespace rimlo

int main(int argc, char** argv) {
  using namespace rimlo;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  double seconds = 30;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
  }
  const int cores = bench::pinToCores(8);
  std::printf("bench_recorder: %d cores, %.0f s at %dx%d, %d fps\n", cores, seconds, kWidth, kHeight, kFps);
  test::TemporaryFolder folder;
  if (!keep.empty()) {
    std::filesystem::remove(keep);
    report("virtual device", recordVirtualDevice(seconds, keep));
    std::printf("kept %s\n", keep.c_str());
    return 0;
  }
  report("virtual device", recordVirtualDevice(seconds, folder.path() / "virtual.mov"));
  report("busy source", recordBusySource(seconds, folder.path() / "busy.mov"));
  return 0;
}
