// The live picture end to end, in this process: a simulated iPhone streaming 1170 x 2532 at 60 frames
// per second, shown by the capture view alone (the picture 390 x 844 points with the screen's rounded
// corners, as a host without a frame places it) and by the whole live device view (backing, picture,
// frame, status; the screen 390 points wide), both live and not frosted. Each painted frame is
// stamped once its window's backing store has been flushed: to the X server when run with
// QT_QPA_PLATFORM=xcb on a display, to memory on the offscreen platform (the default). Reports, per
// painted frame, the delay from the frame's creation at the source and the process's CPU time since
// the frame before (median and 99th percentile), painted and received frames per second, and the
// frames the view dropped.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "VidlaneRimlo/liveview/ExternalDeviceCaptureView.h"
#include "VidlaneRimlo/liveview/ExternalDeviceView.h"
#include "bench/common/Measurements.h"
#include "foundation/threading/MainQueue.h"
#include "media/core/HostClock.h"
#include "platform/virtual/VirtualDevices.h"
#include "tests/support/TestKit.h"

namespace {

using namespace std::chrono_literals;

constexpr double kMeasuredSeconds = 10.0;

// Calls `flushed` after a window has painted and flushed its backing store: Qt does both while it
// delivers the window's UpdateRequest.
class FlushWatchingApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    const bool update = event->type() == QEvent::UpdateRequest && receiver->isWidgetType() &&
                        static_cast<QWidget*>(receiver)->isWindow();
    const bool handled = QApplication::notify(receiver, event);
    if (update && flushed) flushed();
    return handled;
  }
  std::function<void()> flushed;
};

FlushWatchingApplication* application = nullptr;

struct Run {
  std::vector<double> delaysMs;
  std::vector<double> cpuMs;  // per painted frame: the process's CPU time since the frame before
  std::uint64_t painted = 0;
  std::uint64_t dropped = 0;
  std::uint64_t received = 0;
  std::uint64_t conversions = 0;
  std::uint64_t paintConversions = 0;
  bool stayedLive = true;
};

std::shared_ptr<rimlo::platform::VirtualDevice> addPhone(rimlo::test::TestKit& kit, const std::string& id) {
  rimlo::platform::VirtualDeviceSpec spec;
  spec.identifier = id;
  spec.productType = "iPhone14,5";
  spec.name = "Bench Phone";
  spec.screenWidthPixels = 1170;
  spec.screenHeightPixels = 2532;
  spec.framesPerSecond = 60;
  auto device = kit.devices().add(spec);
  device->attach();
  return device;
}

void report(benchmark::State& state, const Run& run, double seconds) {
  if (!run.stayedLive) state.SkipWithError("the view was not live (frosted or in error) while measured");
  state.counters["delay_median_ms"] = rimlo::bench::percentile(run.delaysMs, 0.5);
  state.counters["delay_p99_ms"] = rimlo::bench::percentile(run.delaysMs, 0.99);
  state.counters["cpu_median_ms_per_frame"] = rimlo::bench::percentile(run.cpuMs, 0.5);
  state.counters["cpu_p99_ms_per_frame"] = rimlo::bench::percentile(run.cpuMs, 0.99);
  double cpuTotal = 0;
  for (double ms : run.cpuMs) cpuTotal += ms;
  state.counters["cpu_cores"] = cpuTotal / 1000 / seconds;
  state.counters["painted_fps"] = static_cast<double>(run.painted) / seconds;
  state.counters["received_fps"] = static_cast<double>(run.received) / seconds;
  state.counters["dropped"] = static_cast<double>(run.dropped);
  state.counters["conversions_per_painted_frame"] =
      run.painted ? static_cast<double>(run.conversions) / static_cast<double>(run.painted) : 0;
  state.counters["paint_conversions"] = static_cast<double>(run.paintConversions);
}

// Measures `seconds` of live picture on `captureView`, after a second of warm-up; `isLive` is
// checked at every painted frame.
Run measure(rimlo::ExternalDeviceCaptureView& captureView, double seconds, const std::function<bool()>& isLive) {
  Run run;
  bool measuring = false;
  std::vector<rimlo::SampleBufferRef> painted;  // painted, not yet flushed
  double lastCpu = 0;
  auto connection = QObject::connect(&captureView, &rimlo::ExternalDeviceCaptureView::framePainted,
                                     [&](const rimlo::SampleBufferRef& sample) {
                                       if (measuring) painted.push_back(sample);
                                       if (measuring && !isLive()) run.stayedLive = false;
                                     });
  application->flushed = [&] {
    if (painted.empty()) return;
    const rimlo::MediaTime now = rimlo::HostClock::now();
    const double cpu = rimlo::bench::cpuSeconds();
    for (const auto& sample : painted) {
      run.delaysMs.push_back((now - sample->presentationTime()).seconds() * 1000);
      run.cpuMs.push_back((cpu - lastCpu) * 1000 / static_cast<double>(painted.size()));
    }
    lastCpu = cpu;
    painted.clear();
  };
  rimlo::runMainLoopUntil([] { return false; }, 1000ms);
  const auto before = captureView.statistics();
  lastCpu = rimlo::bench::cpuSeconds();
  measuring = true;
  rimlo::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  measuring = false;
  const auto after = captureView.statistics();
  application->flushed = nullptr;
  QObject::disconnect(connection);
  run.painted = after.framesPainted - before.framesPainted;
  run.received = after.framesReceived - before.framesReceived;
  run.dropped = run.received - std::min(run.received, run.painted);
  run.conversions = after.conversions - before.conversions;
  run.paintConversions = after.paintConversions - before.paintConversions;
  return run;
}

// The capture view alone: the picture 390 x 844 points, centred in a 430 x 880 window, with the
// rounded corners of an iPhone 13's screen at that size.
void BM_LiveCaptureView(benchmark::State& state) {
  rimlo::test::TestKit kit;
  auto phone = addPhone(kit, "bench-liveview-capture");
  auto capture = rimlo::ExternalDeviceCapture::create(phone->identifier(), kit.context());
  const auto model = *rimlo::DeviceModel::fromID("iPhone14,5");
  for (auto _ : state) {
    rimlo::ExternalDeviceCaptureView view(kit.pool());
    view.resize(430, 880);
    view.setPicturePlacement(QSizeF(390, 844), 0, rimlo::ExternalDeviceView::screenCornerRadius(model, {390, 844}));
    view.show();
    view.setCapture(capture);
    capture->connect().waitFor(10s);
    const Run run = measure(view, kMeasuredSeconds, [&] { return !view.isFrosted(); });
    report(state, run, kMeasuredSeconds);
  }
  kit.devices().remove(phone->identifier());
}
BENCHMARK(BM_LiveCaptureView)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole live device view with the screen 390 points wide, live: available, not frosted, no error.
void BM_LiveDeviceView(benchmark::State& state) {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  rimlo::test::TestKit kit;
  auto phone = addPhone(kit, "bench-liveview-device");
  const auto model = *rimlo::DeviceModel::fromID("iPhone14,5");
  auto device = std::make_shared<rimlo::ExternalDevice>(phone->identifier(), "Bench Phone", model,
                                                        rimlo::DeviceAvailability::available, kit.captureSetup());
  for (auto _ : state) {
    rimlo::ExternalDeviceView view(device, model, rimlo::DeviceRimlo::defaultRimlo(model), 0, true);
    QObject::connect(&view, &rimlo::ExternalDeviceView::deviceOrientationChanged,
                     [](rimlo::DeviceOrientation, std::optional<double>) {});
    view.resize(430, 880);
    view.show();
    // Widen until the screen is 390 points across.
    for (int i = 0; i < 40 && view.screenRect().width() < 390; ++i) view.resize(view.width() + 4, view.height() + 8);
    rimlo::runMainLoopUntil([&] { return view.captureStatus() == rimlo::ExternalDeviceCaptureStatus::available; }, 10s);
    state.counters["screen_width_pt"] = view.screenRect().width();
    const Run run = measure(*view.captureView(), kMeasuredSeconds, [&] {
      return view.captureStatus() == rimlo::ExternalDeviceCaptureStatus::available && !view.latestError() &&
             !view.captureView()->isFrosted();
    });
    report(state, run, kMeasuredSeconds);
  }
  kit.devices().remove(phone->identifier());
}
BENCHMARK(BM_LiveDeviceView)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  FlushWatchingApplication app(argc, argv);
  application = &app;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
