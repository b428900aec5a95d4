#pragma once
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Rimlo/metrics/Event.h"
#include "Rimlo/onboarding/DeviceOnboardingObserver.h"
#include "Rimlo/onboarding/DeviceOnboardingPhase.h"
#include "Rimlo/onboarding/LittleVideoPlayer.h"
#include "Rimlo/onboarding/steps/StepScheduler.h"
#include "Rimlo/onboarding/steps/StepServices.h"
#include "Rimlo/status/StatusMenu.h"
#include "foundation/threading/Executor.h"
#include "foundation/time/Clock.h"

namespace rimlo {

// The steps' delayed work on a Clock, posted to the main executor and run only while `flow` lives:
// a task due after the flow widget is gone does nothing. Tests drive it with a ManualClock. Main
// thread only.
class ClockStepScheduler final : public StepScheduler {
 public:
  ClockStepScheduler(QObject* flow, Clock& clock, Executor& main) : flow_(flow), clock_(clock), main_(main) {}
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  QPointer<QObject> flow_;
  Clock& clock_;
  Executor& main_;
};

// Which onboarding runs: its kind, and for connectDevice the device. A plain value.
struct OnboardingRun {
  OnboardingVariant variant = OnboardingVariant::firstTimeOnboarding;
  ExternalDeviceRef device;  // connectDevice only
};

// "connectExistingDevice", "firstTimeOnboarding", "connectNewDevice": the variant in logs and metrics.
const char* metricsName(OnboardingVariant variant);

// The onboarding flow: the root of the onboarding window. It keeps the observer, the user's
// overrides and the current phase, shows the one step of that phase and gives it its newest state
// on every change of the observation (one evaluation per changed()); the phase itself moves only
// when a step asks (moveToNextPhase()) and when the flow first shows (determineInitialPhase()).
//
// A step stays while the phase's kind stays, getting each new state (and device); a phase of
// another kind replaces it (the old step goes by deleteLater). Each step shown sends its "…
// Appeared" event with the "Variant". Once the phase is ready the flow shows nothing, emits
// completed() once and moves no further; finish() stops it the same way when its window ends.
// Main thread only.
class DeviceOnboardingView final : public QWidget {
  Q_OBJECT

 public:
  // What the flow is made with. `makeServices` gives the steps' services for the flow's scheduler;
  // everything named outlives the flow.
  struct Environment {
    std::shared_ptr<DeviceOnboardingObserver> observer;
    std::function<StepServices(StepScheduler&)> makeServices;
    Metrics& metrics;
    Clock& clock;
    Executor& main;
    // The welcome clip (WelcomeView::defaultClip() in the program) and how it plays.
    QString welcomeClip;
    LittleVideoPlayer::Pace clipPace = LittleVideoPlayer::Pace::realTime;
  };

  DeviceOnboardingView(OnboardingRun run, Environment environment, QWidget* parent = nullptr);
  ~DeviceOnboardingView() override;

  const OnboardingRun& run() const { return run_; }
  // None: the welcome screen.
  const std::optional<DeviceOnboardingPhase>& phase() const { return phase_; }
  const UserOverrides& userOverrides() const { return userOverrides_; }
  DeviceOnboardingObserver& observer() const { return *observer_; }
  // The widget of the shown step (null once ready).
  QWidget* step() const { return step_.data(); }
  bool isFinished() const { return finished_; }

  // The state of the current phase for the current observation; pending without a phase. Logs.
  DeviceOnboardingPhase::State phaseState() const;
  // The phase that would follow now; changes nothing. Logs the observation and the answer.
  DeviceOnboardingPhase nextPhase() const;
  // Advances the phase; emits completed() when it became ready. Nothing once finished.
  void moveToNextPhase();
  // Sets the observer's filters for the variant and the first phase (none for the first run).
  // Runs when the flow is first shown.
  void determineInitialPhase();
  // The window ended: nothing moves any more.
  void finish() { finished_ = true; }
  // Gives the shown step its newest state: what every changed() of the observer runs.
  void evaluate();

 signals:
  // The phase became ready (once).
  void completed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showPhase();
  QWidget* makeStep();
  void trackAppeared(Event event);
  void stepMoved(bool confirmed);
  DeviceOnboardingObservation observation() const;

  const Logger logger_ = Logger::app("DeviceOnboardingView");
  const OnboardingRun run_;
  const std::shared_ptr<DeviceOnboardingObserver> observer_;
  Metrics& metrics_;
  const QString welcomeClip_;
  const LittleVideoPlayer::Pace clipPace_;
  ClockStepScheduler scheduler_;
  StepServices services_;
  UserOverrides userOverrides_;
  std::optional<DeviceOnboardingPhase> phase_;
  bool appeared_ = false;
  bool finished_ = false;
  QVBoxLayout* layout_;
  QPointer<QWidget> step_;
  // The kind the shown step stands for; none before the first and once ready.
  std::optional<std::optional<DeviceOnboardingPhase::Kind>> stepKind_;
};

}  // namespace rimlo
