#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "Rimlo/onboarding/OnboardingWindow.h"
#include "Rimlo/onboarding/WelcomeView.h"
#include "Rimlo/onboarding/steps/TrustDeviceView.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/windows/DeviceWindowOpener.h"
#include "bench/common/QtBenchmarkMain.h"
#include "platform/virtual/VirtualLoginItem.h"
#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"
#include "tests/Rimlo/onboarding/steps/StepTestSupport.h"

namespace {

using namespace rimlo;

class NoWindows final : public DeviceWindowOpenerHost {
 public:
  long openWindows(const std::vector<ExternalDeviceRef>& devices) override { return static_cast<long>(devices.size()); }
  void openOnboarding(const ExternalDeviceRef&, DeviceWindowOpener&) override {}
  std::vector<std::string> windowDeviceIds() const override { return {}; }
};

// What an onboarding window runs with in the program, over a discovery and observer of our own;
// the steps' timers and the opener on the system clock.
struct Rig {
  Rig() {
    auto [stream, writer] = Stream<std::vector<ExternalDeviceRef>>::make();
    openerWriter.emplace(writer);
    opener = std::make_unique<DeviceWindowOpener>(
        DeviceWindowOpener::Environment{observed.kit.settings(), observed.kit.pool(), MainQueue::main(),
                                        Clock::system(), [] { return std::chrono::system_clock::now(); }, host},
        std::move(stream));
    opener->start();
  }
  ~Rig() {
    OnboardingWindow::close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    opener.reset();
  }
  StepServices services(StepScheduler& scheduler) {
    return {
        scheduler,        sound, observed.metrics.metrics, links, desktop, *observed.camera, observed.kit.settings(),
        observed.receiver};
  }
  OnboardingWindow::Environment environment() {
    return {[this] { return observed.makeObserver(); },
            [this](StepScheduler& scheduler) { return services(scheduler); },
            observed.metrics.metrics,
            observed.kit.settings(),
            activation,
            loginItem,
            Clock::system(),
            MainQueue::main()};
  }

  test::ObserverRig observed;
  ScriptedDesktopServices desktop;
  SupportLinks links{observed.kit.settings(), test::testBundle(), desktop};
  test::CountingSound sound;
  ActivationPolicy activation{observed.kit.settings()};
  platform::VirtualLoginItem loginItem;
  NoWindows host;
  std::optional<StreamWriter<std::vector<ExternalDeviceRef>>> openerWriter;
  std::unique_ptr<DeviceWindowOpener> opener;
};

void percentiles(benchmark::State& state, std::vector<double> values, const char* unit) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[std::string("p50_") + unit] = values[values.size() / 2];
  state.counters[std::string("p99_") + unit] = values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

// From OnboardingWindow::open (first-time) to the welcome clip's first painted picture: the
// window, its flow and observer, the welcome screen, playbin's start and the first decoded frame.
void BM_OpenToFirstClipFrame(benchmark::State& state) {
  Rig rig;
  std::vector<double> millis;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    OnboardingWindow::open(rig.environment(), OnboardingVariant::firstTimeOnboarding, nullptr, *rig.opener);
    auto* window = OnboardingWindow::current();
    auto* welcome = window != nullptr ? qobject_cast<WelcomeView*>(window->flow()->step()) : nullptr;
    if (welcome == nullptr) {
      state.SkipWithError("no welcome screen");
      return;
    }
    while (welcome->clipView()->paintedFrames() == 0 && timer.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    millis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    if (welcome->clipView()->paintedFrames() == 0) {
      state.SkipWithError("the clip painted no picture within 5 s");
      return;
    }
    state.PauseTiming();
    OnboardingWindow::close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  percentiles(state, millis, "ms");
}
BENCHMARK(BM_OpenToFirstClipFrame)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// One evaluation of the flow on a change of its observer, with the Trust step shown: the phase's
// state for the newest observation, handed to the step (no widget is made).
void BM_OneFlowEvaluation(benchmark::State& state) {
  Rig rig;
  const auto phone = std::make_shared<ExternalDevice>("given", "Phone", DeviceModel::fromID("iPhone15,2"),
                                                      DeviceAvailability::notPaired);
  OnboardingWindow::open(rig.environment(), OnboardingVariant::connectDevice, phone, *rig.opener);
  auto* window = OnboardingWindow::current();
  if (window == nullptr || qobject_cast<TrustDeviceView*>(window->flow()->step()) == nullptr) {
    state.SkipWithError("no trust step");
    return;
  }
  auto& observer = window->flow()->observer();
  const QWidget* step = window->flow()->step();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    emit observer.changed();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (window->flow()->step() != step) state.SkipWithError("an evaluation replaced the step");
  percentiles(state, micros, "us");
}
BENCHMARK(BM_OneFlowEvaluation)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  return rimlo::bench::runBenchmarksInside<QApplication>(argc, argv, rimlo::bench::Platform::offscreen);
}
