/*
 * Runs one onboarding flow as a small state machine: the current phase decides which step widget
 * is shown. The first showEvent() picks the starting phase and showPhase() builds its widget
 * through makeStep(). From then on two paths run side by side. Observer changes go to evaluate(),
 * which refreshes the shown step and leaves the phase alone. A step's own signal reaches
 * moveToNextPhase(), which computes the next phase from the newest observation, the user's
 * overrides and the followed device. The finished_ flag ends both ways of completing, so
 * completed() goes out at most once.
 */
#include "Rimlo/onboarding/DeviceOnboardingView.h"

#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/onboarding/WelcomeView.h"
#include "Rimlo/onboarding/steps/AllowAccessoryView.h"
#include "Rimlo/onboarding/steps/CameraPermissionView.h"
#include "Rimlo/onboarding/steps/ConnectDeviceView.h"
#include "Rimlo/onboarding/steps/ReconnectDeviceView.h"
#include "Rimlo/onboarding/steps/SelectDeviceModelView.h"
#include "Rimlo/onboarding/steps/TrustDeviceView.h"
#include "Rimlo/settings/DeviceSpecificSettings.h"

namespace rimlo {
namespace {

using Kind = DeviceOnboardingPhase::Kind;

std::string optionalPhaseDescription(const std::optional<DeviceOnboardingPhase>& phase) {
  return phase ? "Optional(" + phase->logDescription() + ")" : std::string("nil");
}

// Builds the log form of an observation. Held-back devices appear as a count, so one prompt reads
// "permissionPopupFrames: 1", while each followed device is listed with its id and availability.
std::string observationDescription(const DeviceOnboardingObservation& observation) {
  std::string devices;
  for (const auto& device : observation.devices) {
    if (!devices.empty()) devices += ", ";
    devices += device->id() + " " + std::string(debugDescription(device->availability()));
  }
  return "(devices: [" + devices + "], permissionPopupFrames: " + std::to_string(observation.permissionPrompts.size()) +
         ", cameraAuthorizationStatus: " + logDescription(observation.cameraAuthorizationStatus) + ")";
}

// The fallback after the switch is not reached from makeStep(): it returns before tracking for
// ready, and reports the welcome screen itself because that has no phase to map.
Event appearedEvent(Kind kind) {
  switch (kind) {
    case Kind::waitingForUnlockedDevice:
      return Event::connectDeviceAppeared;
    case Kind::allowAccessoryPopup:
      return Event::allowAccessoryAppeared;
    case Kind::trustPopup:
      return Event::trustDeviceAppeared;
    case Kind::reconnectDevice:
      return Event::reconnectDeviceAppeared;
    case Kind::cameraPermissionNeeded:
      return Event::allowCameraAppeared;
    case Kind::determineDeviceModel:
      return Event::selectDeviceModelAppeared;
    case Kind::ready:
      break;
  }
  return Event::welcomeAppeared;
}

}  // namespace

// The flow is checked twice because it can be destroyed between scheduling and running. The task
// captures a copy of the QPointer instead of this scheduler, which is a member of the view and
// dies with it.
void ClockStepScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  if (flow_.isNull()) return;
  clock_.scheduleAfter(delay, main_, [flow = flow_, task = std::move(task)] {
    if (!flow.isNull()) task();
  });
}

const char* metricsName(OnboardingVariant variant) {
  switch (variant) {
    case OnboardingVariant::connectDevice:
      return "connectExistingDevice";
    case OnboardingVariant::firstTimeOnboarding:
      return "firstTimeOnboarding";
    case OnboardingVariant::connectNewDevice:
      return "connectNewDevice";
  }
  return "firstTimeOnboarding";
}

// The member order in the class matters here: scheduler_ is declared before services_, because
// makeServices receives a reference to it. The scheduler gets this view as its flow, so delayed
// step work lapses with the view.
DeviceOnboardingView::DeviceOnboardingView(OnboardingRun run, Environment environment, QWidget* parent)
    : QWidget(parent),
      run_(std::move(run)),
      observer_(std::move(environment.observer)),
      metrics_(environment.metrics),
      welcomeClip_(std::move(environment.welcomeClip)),
      clipPace_(environment.clipPace),
      scheduler_(this, environment.clock, environment.main),
      services_(environment.makeServices(scheduler_)),
      layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // The flow is held at its layout's size hint, so swapping a step changes the flow's size and
  // showPhase() can then fit the window to it.
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  connect(observer_.get(), &DeviceOnboardingObserver::changed, this, &DeviceOnboardingView::evaluate);
}

DeviceOnboardingView::~DeviceOnboardingView() = default;

DeviceOnboardingObservation DeviceOnboardingView::observation() const {
  return observer_->observation();
}

// The lookup reads the flow's own settings instead of the default store. The overrides count too,
// so a step the user confirmed by hand can be judged differently under the same observation.
DeviceOnboardingPhase::State DeviceOnboardingView::phaseState() const {
  if (!phase_) return DeviceOnboardingPhase::State::pending();
  auto& settings = services_.settings;
  const auto state = phase_->state(observation(), userOverrides_, [&settings](const ExternalDevice& device) {
    return storedDeviceModel(device.id(), settings);
  });
  logger_.info("Phase %{public}s state for current observation is %{public}s", phase_->logDescription(),
               state.logDescription());
  return state;
}

DeviceOnboardingPhase DeviceOnboardingView::nextPhase() const {
  const auto current = observation();
  logger_.info("Determining next phase, current observation is %{public}s", observationDescription(current));
  ExternalDeviceRef followed;
  // Once a phase is about a device, the flow stays with it: while trustPopup is shown for A, a
  // newly available B does not take over. From the welcome screen or the waiting phase the device
  // is null, and next() chooses the best candidate.
  if (phase_ && phase_->kind() != Kind::waitingForUnlockedDevice) followed = phase_->device();
  auto& settings = services_.settings;
  auto next = DeviceOnboardingPhase::next(current, userOverrides_, followed, [&settings](const ExternalDevice& device) {
    return storedDeviceModel(device.id(), settings);
  });
  logger_.log("Determined next phase: %{public}s", next.logDescription());
  return next;
}

void DeviceOnboardingView::moveToNextPhase() {
  // Once ready (or once the window ended) nothing moves: two moves falling due together must not
  // complete twice.
  if (finished_) return;
  // nextPhase() still reads the old phase_ to find the followed device, before the assignment
  // replaces it.
  phase_ = nextPhase();
  showPhase();
  if (phase_->kind() == Kind::ready) {
    // Set before the signal, so a slot that calls back into the flow cannot complete it again.
    finished_ = true;
    logger_.log("Onboarding transistioned to ready phase, calling completion handler.");
    emit completed();
  }
}

// Filters are set before the observation is read for the first phase. If a setter makes the
// observer signal a change at once, evaluate() ignores it, as no step exists yet. A first run gets
// no phase at all, which stands for the welcome screen.
void DeviceOnboardingView::determineInitialPhase() {
  auto& settings = services_.settings;
  const auto lookup = [&settings](const ExternalDevice& device) { return storedDeviceModel(device.id(), settings); };
  switch (run_.variant) {
    case OnboardingVariant::connectNewDevice:
      observer_->setOnlyNewlyAvailableDevices(true);
      observer_->setIgnoreAppleTVs(true);
      phase_ = DeviceOnboardingPhase::next(observation(), userOverrides_, nullptr, lookup);
      break;
    case OnboardingVariant::connectDevice:
      observer_->setOnlyNewlyAvailableDevices(false);
      observer_->setIgnoreAppleTVs(false);
      phase_ = DeviceOnboardingPhase::next(observation(), userOverrides_, run_.device, lookup);
      break;
    case OnboardingVariant::firstTimeOnboarding:
      observer_->setOnlyNewlyAvailableDevices(false);
      observer_->setIgnoreAppleTVs(true);
      phase_.reset();
      break;
  }
  logger_.log("Phase on appearance is %{public}s", optionalPhaseDescription(phase_));
  showPhase();
  if (phase_ && phase_->kind() == Kind::ready && !finished_) {
    // A given device that is ready already: the flow has nothing to show.
    finished_ = true;
    logger_.log("Onboarding transistioned to ready phase, calling completion handler.");
    emit completed();
  }
}

void DeviceOnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the widget is shown again; without this check, hiding and
  // reopening would restart the flow from its first phase.
  if (appeared_) return;
  appeared_ = true;
  determineInitialPhase();
}

// A step that is not an OnboardingStepView has no state to receive and is skipped. The override is
// offered when the observer cannot see partially connected devices, since progress would then go
// unnoticed.
void DeviceOnboardingView::evaluate() {
  if (step_.isNull() || !phase_) return;
  const bool showOverride = !observer_->canObservePartiallyConnectedStates();
  if (auto* step = qobject_cast<OnboardingStepView*>(step_.data())) {
    step->setShowOverride(showOverride);
    step->setState(phaseState());
  }
}

void DeviceOnboardingView::showPhase() {
  const std::optional<Kind> kind = phase_ ? std::optional<Kind>(phase_->kind()) : std::nullopt;
  // stepKind_ has two levels: the outer one is empty until a step has been asked for, the inner
  // one is empty for the welcome screen. That keeps "nothing shown yet" distinct from "welcome
  // shown".
  if (stepKind_ && *stepKind_ == kind && !step_.isNull()) {
    // The same kind of step: it stays with its own state, and follows the new phase's device.
    if (auto* step = qobject_cast<OnboardingStepView*>(step_.data())) {
      // The device goes in before the state, because the state is computed for the new phase and
      // its device.
      step->setDevice(phase_->device());
      step->setShowOverride(!observer_->canObservePartiallyConnectedStates());
      step->setState(phaseState());
    }
    return;
  }
  if (!step_.isNull()) {
    // The old step may be inside the call that led here (its own signal): it goes later.
    step_->hide();
    layout_->removeWidget(step_.data());
    step_->deleteLater();
  }
  stepKind_ = kind;
  step_ = makeStep();
  // makeStep() gives null for ready, which leaves the layout empty.
  if (!step_.isNull()) {
    layout_->addWidget(step_.data());
    step_->show();
  }
  if (window() != nullptr) window()->adjustSize();
}

// Creates the widget as a child of this view and reports its appearance. Since showPhase() keeps a
// step of the same kind, going from trustPopup for A to trustPopup for B sends no second event.
QWidget* DeviceOnboardingView::makeStep() {
  if (!phase_) {
    auto* welcome = new WelcomeView(welcomeClip_, this, clipPace_);
    connect(welcome, &WelcomeView::moveToNextPhase, this, &DeviceOnboardingView::moveToNextPhase);
    trackAppeared(Event::welcomeAppeared);
    return welcome;
  }
  const bool showOverride = !observer_->canObservePartiallyConnectedStates();
  const ExternalDeviceRef& device = phase_->device();
  QWidget* step = nullptr;
  switch (phase_->kind()) {
    case Kind::ready:
      return nullptr;
    case Kind::waitingForUnlockedDevice:
      // The Connect step can ask what would follow without moving the flow, because nextPhase()
      // changes nothing.
      step = new ConnectDeviceView(
          services_, showOverride, phaseState(),
          [this]() -> std::optional<DeviceOnboardingPhase> { return nextPhase(); }, this);
      break;
    case Kind::allowAccessoryPopup:
      step = new AllowAccessoryView(services_, phaseState(), device, this);
      break;
    case Kind::trustPopup:
      step = new TrustDeviceView(services_, showOverride, phaseState(), device, this);
      break;
    case Kind::reconnectDevice:
      step = new ReconnectDeviceView(services_, phaseState(), device, this);
      break;
    case Kind::cameraPermissionNeeded:
      step = new CameraPermissionView(services_, phaseState(), device, this);
      break;
    case Kind::determineDeviceModel: {
      // Picking a model carries no confirmation to record, so this signal bypasses stepMoved() and
      // advances the flow directly.
      auto* select = new SelectDeviceModelView(services_, device, this);
      connect(select, &SelectDeviceModelView::moveToNextPhase, this, &DeviceOnboardingView::moveToNextPhase);
      trackAppeared(appearedEvent(phase_->kind()));
      return select;
    }
  }
  // The cast relies on every kind that reaches this line having created an OnboardingStepView;
  // ready and determineDeviceModel have returned already. A new kind with another base class needs
  // its own return above.
  connect(static_cast<OnboardingStepView*>(step), &OnboardingStepView::moveToNextPhase, this,
          &DeviceOnboardingView::stepMoved);
  trackAppeared(appearedEvent(phase_->kind()));
  return step;
}

// The override must be stored before moving on, because nextPhase() reads it. For other kinds the
// confirmed flag has no effect.
void DeviceOnboardingView::stepMoved(bool confirmed) {
  if (finished_ || !phase_) return;
  // The Connect and Trust steps' way on records what the user confirmed, false as well as true.
  if (phase_->kind() == Kind::waitingForUnlockedDevice) userOverrides_.didConnectAndUnlock = confirmed;
  if (phase_->kind() == Kind::trustPopup) userOverrides_.didTrust = confirmed;
  moveToNextPhase();
}

void DeviceOnboardingView::trackAppeared(Event event) {
  metrics_.track(event, {{Event::Property::variant, metricsName(run_.variant)}});
}

}  // namespace rimlo
