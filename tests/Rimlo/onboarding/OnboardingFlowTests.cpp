/*
 * Drives the onboarding flow, first alone and then inside its window, against scripted devices,
 * camera status, desktop and a manual clock. A rig owns these services and hands them to a flow or
 * window through environments; tests then change a device or setting, advance the clock, settle
 * the queues and check the phase, the visible step, the log and the usage events. Much of the
 * evidence is counted log lines, so tests take counts beforehand where earlier lines may exist.
 * Queued work and deferred deletions run only when a test lets them, which makes it possible to
 * look at the moment between a move and the deletion of what it replaced. The last tests cover the
 * welcome screen and its clip.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "Rimlo/onboarding/DeviceOnboardingView.h"
#include "Rimlo/onboarding/OnboardingWindow.h"
#include "Rimlo/onboarding/WelcomeView.h"
#include "Rimlo/onboarding/steps/AllowAccessoryView.h"
#include "Rimlo/onboarding/steps/CameraPermissionView.h"
#include "Rimlo/onboarding/steps/ConnectDeviceView.h"
#include "Rimlo/onboarding/steps/ReconnectDeviceView.h"
#include "Rimlo/onboarding/steps/SelectDeviceModelView.h"
#include "Rimlo/onboarding/steps/TrustDeviceView.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/windows/DeviceWindowOpener.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "tests/Rimlo/onboarding/ClipTestSupport.h"
#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"
#include "tests/Rimlo/onboarding/steps/StepTestSupport.h"
#include "tests/support/ManualExecutor.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using A = DeviceAvailability;
using K = DeviceOnboardingPhase::Kind;
using State = DeviceOnboardingPhase::State;
using Status = platform::CameraAuthorizationStatus;
using Variant = OnboardingVariant;

// One id fills both leading fields, so a screen made here can be matched with a device posted
// under the same id.
ExternalCaptureDeviceInfo screen(const std::string& id) {
  return {id, id, false, false};
}

// A null `model` leaves the catalogue model empty, which is how a test reaches the phase that asks
// for the model. The record is not posted to the rig's discovery, so a flow knows it only because
// it was passed in.
ExternalDeviceRef record(const std::string& id, A availability, const char* model = "iPhone15,2") {
  std::optional<DeviceModel> catalogueModel;
  if (model != nullptr) catalogueModel = DeviceModel::fromID(model);
  return std::make_shared<ExternalDevice>(id, "Test Phone", catalogueModel, availability);
}

// An opener whose main side is recorded.
class RecordingHost final : public DeviceWindowOpenerHost {
 public:
  // Returns the full count, as if a window had opened for each device, and keeps the ids so a test
  // can tell which devices were handed over.
  long openWindows(const std::vector<ExternalDeviceRef>& devices) override {
    for (const auto& device : devices) opened.push_back(device->id());
    return static_cast<long>(devices.size());
  }
  void openOnboarding(const ExternalDeviceRef&, DeviceWindowOpener&) override {}
  std::vector<std::string> windowDeviceIds() const override { return {}; }
  std::vector<std::string> opened;
};

// A discovery and observer of the test's own (ObserverRig), the steps' services, a started opener
// over a recording host, the login item in the test's XDG_CONFIG_HOME and a one-second clip that
// plays as fast as it decodes; steps' timers on the rig's manual clock.
struct FlowRig {
  FlowRig() {
    setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
    clipWritten = test::writeTestClip(clip);
    observed.camera->leaveRequestsUnanswered();
    // Nothing is written to this stream; the rig just holds the writing end for as long as the
    // opener reads from the other.
    auto [stream, writer] = Stream<std::vector<ExternalDeviceRef>>::make();
    openerWriter.emplace(writer);
    opener = std::make_unique<DeviceWindowOpener>(
        DeviceWindowOpener::Environment{observed.kit.settings(), pool, openerMain, observed.clock,
                                        [] { return std::chrono::system_clock::now(); }, host},
        std::move(stream));
    opener->start();
    settle();
    // Clears any entry an earlier test left, so that entryWritten() speaks for this rig's run
    // alone.
    std::filesystem::remove_all(autostartFolder());
  }
  // The window goes first, since it was opened with the rig's services and opener. Its deferred
  // deletion is then forced, and settling lets the opener finish what the closing caused before
  // the opener itself is destroyed.
  ~FlowRig() {
    OnboardingWindow::close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    opener.reset();
    std::filesystem::remove_all(autostartFolder());
  }

  // XDG_CONFIG_HOME has to be set for the test process: getenv() returns null otherwise, and a
  // path cannot be built from null. It must also point to a folder of the tests' own, because the
  // rig removes `autostart` below it.
  static std::filesystem::path autostartFolder() {
    return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart";
  }
  bool entryWritten() const { return std::filesystem::exists(loginItem->userEntryPath()); }

  // The scheduler comes from the flow that asks, while the rest belongs to the rig, so the steps
  // of several flows in one test report to the same metrics and sound.
  StepServices services(StepScheduler& scheduler) {
    return {
        scheduler,        sound, observed.metrics.metrics, links, desktop, *observed.camera, observed.kit.settings(),
        observed.receiver};
  }
  // The observer is made right here, one for each call, whereas the step services are made later
  // through a lambda that captures the rig. The rig must therefore outlive the flow.
  DeviceOnboardingView::Environment flowEnvironment() {
    return {observed.makeObserver(),
            [this](StepScheduler& scheduler) { return services(scheduler); },
            observed.metrics.metrics,
            observed.clock,
            MainQueue::main(),
            QString::fromStdString(clip.string()),
            LittleVideoPlayer::Pace::asFastAsDecoded};
  }
  // Unlike the flow's environment, this one carries a factory for the observer, so building an
  // environment for an open that merely raises the existing window creates no observer.
  OnboardingWindow::Environment windowEnvironment() {
    return {[this] { return observed.makeObserver(); },
            [this](StepScheduler& scheduler) { return services(scheduler); },
            observed.metrics.metrics,
            observed.kit.settings(),
            activation,
            *loginItem,
            observed.clock,
            MainQueue::main(),
            QString::fromStdString(clip.string()),
            LittleVideoPlayer::Pace::asFastAsDecoded};
  }
  void open(Variant variant, ExternalDeviceRef device = nullptr) {
    OnboardingWindow::open(windowEnvironment(), variant, std::move(device), *opener);
    settle();
  }
  // The main loop, the opener's queue and its main side, and the deletions they left.
  void settle() {
    // The order follows the work: the main loop may hand something to the opener, the opener's
    // queue may post to its main side, and runAll() executes that. The second pass of the main
    // loop picks up what those calls left behind.
    test::ObserverRig::settle();
    opener->waitForQueue();
    openerMain.runAll();
    test::ObserverRig::settle();
  }
  // Runs pending deleteLater() calls now. Tests call it separately, so they can check that an
  // object still exists before this point and is gone after it.
  static void deleteLeftovers() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  // Lets the observer's clock run in steps of one poll until `done` holds.
  bool advanceUntil(const std::function<bool()>& done) {
    // At most 20 steps of 300 ms, so 6 s on the manual clock. After each step the condition gets
    // up to 200 ms of real time, because the observer's answer may arrive through the event loop.
    for (int step = 0; step < 20 && !done(); ++step) {
      observed.clock.advance(300ms);
      test::eventually(done, 200ms);
    }
    return done();
  }
  // A paired phone with a model whose screen is offered: it can be mirrored at once.
  void connectReadyPhone(const std::string& id = "phone") {
    // The device and its screen carry the same id; without the second call the phone would be
    // known but have no picture to mirror.
    observed.post({test::mobileDevice(id, true, true)});
    observed.setCapture({screen(id)});
  }
  // Returns null for an id that discovery does not list, which tests use as a check that the
  // posted phone has arrived.
  ExternalDeviceRef discovered(const std::string& id) const {
    for (const auto& device : observed.discovery->devices()) {
      if (device->id() == id) return device;
    }
    return nullptr;
  }
  // Draining first makes sure that queued events have reached the log. The colon after the name
  // keeps a longer event name from matching, and `variant` is a plain substring, so an empty one
  // counts the event for every variant.
  std::size_t events(const std::string& name, const std::string& variant) {
    observed.metrics.drain();
    std::size_t sent = 0;
    for (const auto& message : log.messages()) {
      if (message.find("Usage event " + name + ":") != std::string::npos && message.find(variant) != std::string::npos)
        ++sent;
    }
    return sent;
  }

  // Being the first member, the capture is built before the others and destroyed after them, so it
  // also sees what they log while starting and ending.
  LogCapture log;
  test::ObserverRig observed;
  test::TemporaryFolder folder;
  std::filesystem::path clip = folder.path() / "logo.webm";
  bool clipWritten = false;
  ScriptedDesktopServices desktop;
  SupportLinks links{observed.kit.settings(), test::testBundle(), desktop};
  test::CountingSound sound;
  ActivationPolicy activation{observed.kit.settings()};
  BackgroundPool pool{2, 8};
  test::ManualExecutor openerMain;
  RecordingHost host;
  std::unique_ptr<platform::XdgAutostartLoginItem> loginItem = platform::XdgAutostartLoginItem::forRunningProgram();
  std::optional<StreamWriter<std::vector<ExternalDeviceRef>>> openerWriter;
  // Last on purpose: it was built from the pool, executor, clock and host above, and members are
  // destroyed in reverse order.
  std::unique_ptr<DeviceWindowOpener> opener;
};

// A flow shown on its own (not in a window).
struct ShownFlow {
  // `seePrompts`: shown once its observer sees the held-back devices the test set.
  ShownFlow(FlowRig& rig, Variant variant, ExternalDeviceRef device = nullptr, bool seePrompts = false)
      : flow(std::make_unique<DeviceOnboardingView>(OnboardingRun{variant, std::move(device)}, rig.flowEnvironment())) {
    // Connected before show(), so a flow that completes while it is being shown is counted.
    QObject::connect(flow.get(), &DeviceOnboardingView::completed, [this] { ++completions; });
    // This has to come before show(): the first phase is chosen from what the observer knows by
    // then, and without the wait a held-back phone would look like one that is merely not
    // connected.
    if (seePrompts) seen = rig.advanceUntil([this] { return !flow->observer().permissionPrompts().empty(); });
    flow->show();
    FlowRig::deleteLeftovers();
  }
  std::unique_ptr<DeviceOnboardingView> flow;
  int completions = 0;
  bool seen = false;
};

// qobject_cast gives null both for a step of another class and for no step at all, so this is
// simply false once a flow is ready and shows nothing.
template <class Step>
bool shows(const DeviceOnboardingView& flow) {
  return qobject_cast<Step*>(flow.step()) != nullptr;
}

TEST(DeviceOnboardingView, EachVariantSetsTheFiltersAndTheFirstPhase) {
  FlowRig rig;
  ASSERT_TRUE(rig.clipWritten);
  const auto given = record("given", A::notPaired);
  {
    ShownFlow shown(rig, Variant::firstTimeOnboarding);
    EXPECT_FALSE(shown.flow->observer().onlyNewlyAvailableDevices());
    EXPECT_TRUE(shown.flow->observer().ignoreAppleTVs());
    EXPECT_FALSE(shown.flow->phase()) << "the welcome screen";
    EXPECT_TRUE(shows<WelcomeView>(*shown.flow));
    EXPECT_EQ(shown.flow->phaseState(), State::pending());
  }
  {
    ShownFlow shown(rig, Variant::connectNewDevice);
    EXPECT_TRUE(shown.flow->observer().onlyNewlyAvailableDevices());
    EXPECT_TRUE(shown.flow->observer().ignoreAppleTVs());
    ASSERT_TRUE(shown.flow->phase());
    EXPECT_EQ(shown.flow->phase()->kind(), K::waitingForUnlockedDevice);
    EXPECT_TRUE(shows<ConnectDeviceView>(*shown.flow));
  }
  {
    ShownFlow shown(rig, Variant::connectDevice, given);
    EXPECT_FALSE(shown.flow->observer().onlyNewlyAvailableDevices());
    EXPECT_FALSE(shown.flow->observer().ignoreAppleTVs());
    ASSERT_TRUE(shown.flow->phase());
    EXPECT_EQ(shown.flow->phase()->kind(), K::trustPopup) << "the variant's device is followed, observed or not";
    EXPECT_EQ(shown.flow->phase()->device(), given);
    EXPECT_TRUE(shows<TrustDeviceView>(*shown.flow));
  }
  // The three flows share one rig and so one log; a count of exactly one also shows that no flow
  // sent its event twice. Note that the connectDevice variant is reported as
  // connectExistingDevice.
  EXPECT_EQ(rig.events("Welcome Appeared", "firstTimeOnboarding"), 1u);
  EXPECT_EQ(rig.events("Connect Device Appeared", "connectNewDevice"), 1u);
  EXPECT_EQ(rig.events("Trust Device Appeared", "connectExistingDevice"), 1u);
}

TEST(DeviceOnboardingView, EachPhaseShowsItsStepAndSendsItsEvent) {
  struct Case {
    const char* what;
    A availability;
    const char* model;
    Status camera;
    bool prompt;
    K phase;
    // A reference, because std::type_info cannot be copied; the objects typeid refers to live
    // until the program ends.
    const std::type_info& step;
    const char* event;
  };
  const Case cases[] = {
      {"not connected", A::notConnected, "iPhone15,2", Status::authorized, false, K::waitingForUnlockedDevice,
       typeid(ConnectDeviceView), "Connect Device Appeared"},
      {"held back by the USB protection", A::notConnected, "iPhone15,2", Status::authorized, true,
       K::allowAccessoryPopup, typeid(AllowAccessoryView), "Allow Accessory Appeared"},
      {"not paired", A::notPaired, "iPhone15,2", Status::authorized, false, K::trustPopup, typeid(TrustDeviceView),
       "Trust Device Appeared"},
      {"paired, to plug in again", A::pairedNeedsReconnect, "iPhone15,2", Status::authorized, false, K::reconnectDevice,
       typeid(ReconnectDeviceView), "Reconnect Device Appeared"},
      {"no camera permission", A::available, "iPhone15,2", Status::notDetermined, false, K::cameraPermissionNeeded,
       typeid(CameraPermissionView), "Allow Camera Appeared"},
      {"no model", A::available, nullptr, Status::authorized, false, K::determineDeviceModel,
       typeid(SelectDeviceModelView), "Select Device Model Appeared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case gives an empty log and a fresh observer, so each event count starts
    // from zero.
    FlowRig rig;
    rig.observed.camera->setStatus(c.camera);
    if (c.prompt) rig.observed.prompts.set({test::pendingPhone("held")});
    // The first two cases differ only in the held-back phone: the same unconnected device leads to
    // waitingForUnlockedDevice without a prompt and to allowAccessoryPopup with one.
    ShownFlow shown(rig, Variant::connectDevice, record("given", c.availability, c.model), c.prompt);
    EXPECT_EQ(shown.seen, c.prompt);
    ASSERT_TRUE(shown.flow->phase());
    EXPECT_EQ(shown.flow->phase()->kind(), c.phase);
    ASSERT_NE(shown.flow->step(), nullptr);
    // typeid on a dereferenced polymorphic object names its exact class, which is stricter than
    // shows<>(). It would throw on a null step, hence the assertion just before.
    EXPECT_EQ(typeid(*shown.flow->step()), c.step);
    EXPECT_EQ(rig.events(c.event, "connectExistingDevice"), 1u);
    EXPECT_EQ(shown.completions, 0);
  }
  {
    SCOPED_TRACE("ready: nothing is shown and the flow completes");
    FlowRig rig;
    // An available device with a model passes every check under the rig's default camera status,
    // so no step is left to show.
    ShownFlow shown(rig, Variant::connectDevice, record("given", A::available));
    EXPECT_EQ(shown.flow->phase()->kind(), K::ready);
    EXPECT_EQ(shown.flow->step(), nullptr);
    EXPECT_EQ(shown.completions, 1);
  }
}

TEST(DeviceOnboardingView, ASameKindPhaseKeepsTheStepAndItsMarkAnotherKindReplacesIt) {
  FlowRig rig;
  const auto phone = record("given", A::pairedNeedsReconnect);
  ShownFlow shown(rig, Variant::connectDevice, phone);
  // A QPointer turns null when its widget is destroyed, so it can later tell a hidden step from a
  // deleted one.
  QPointer<QWidget> reconnect = shown.flow->step();
  ASSERT_TRUE(shows<ReconnectDeviceView>(*shown.flow));

  // A prompt completes the reconnect step: the mark sweeps in and a second later it moves on, to
  // the reconnect phase again (the device still needs it).
  rig.observed.prompts.set({test::pendingPhone("held")});
  auto* step = qobject_cast<OnboardingStepView*>(reconnect.data());
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(rig.advanceUntil([&] { return step->state() == State::completed(); }));
  EXPECT_EQ(step->checkmarkMask(), -360);
  rig.observed.clock.advance(1s);
  rig.settle();
  ASSERT_EQ(shown.flow->phase()->kind(), K::reconnectDevice);
  EXPECT_EQ(shown.flow->step(), reconnect.data()) << "the same step stays";
  EXPECT_EQ(step->checkmarkMask(), -360) << "with its own state";
  // Still one: the event belongs to the appearance of a step, and a move that keeps the step does
  // not send it again.
  EXPECT_EQ(rig.events("Reconnect Device Appeared", "connectExistingDevice"), 1u);

  // Available now: the next move shows the camera step; the old one goes, but not inside the call.
  rig.observed.camera->setStatus(Status::notDetermined);
  // The observer has to take up the new camera status before the move. If the phone became
  // available while the observer still held the authorized status, the next phase would be ready
  // and not the camera step.
  ASSERT_TRUE(
      rig.advanceUntil([&] { return shown.flow->observer().cameraAuthorizationStatus() == Status::notDetermined; }));
  phone->setAvailability(A::available);
  shown.flow->moveToNextPhase();
  EXPECT_TRUE(shows<CameraPermissionView>(*shown.flow));
  // A step can itself be the sender of the signal that asks for the move, so deleting it inside
  // the call would destroy an object whose signal is still being delivered.
  EXPECT_FALSE(reconnect.isNull()) << "deleted later";
  EXPECT_FALSE(reconnect->isVisible());
  FlowRig::deleteLeftovers();
  EXPECT_TRUE(reconnect.isNull());
}

TEST(DeviceOnboardingView, TheConnectAndTrustClosuresWriteWhatTheStepSays) {
  FlowRig rig;
  ShownFlow shown(rig, Variant::connectNewDevice);
  auto* flow = shown.flow.get();
  // The step is looked up anew on each call, since the previous move may have replaced it. A
  // failed assertion leaves only this lambda, not the test.
  const auto move = [&](bool confirmed) {
    auto* step = qobject_cast<OnboardingStepView*>(flow->step());
    ASSERT_NE(step, nullptr);
    emit step->moveToNextPhase(confirmed);
  };
  // The rows form one chain, each starting in the phase the row before ended in. The first
  // override is written by the Connect step and the second by the Trust step: confirming Connect
  // turns {false, false} into {true, false}, and confirming Trust then gives {true, true}.
  struct Move {
    bool confirmed;
    UserOverrides overrides;
    K phase;
  };
  const Move moves[] = {
      {false, {false, false}, K::waitingForUnlockedDevice},  // Connect, not confirmed
      {true, {true, false}, K::trustPopup},                  // Connect, confirmed
      {false, {true, false}, K::trustPopup},                 // Trust, not confirmed
      {true, {true, true}, K::reconnectDevice},              // Trust, confirmed
      {true, {true, true}, K::reconnectDevice},              // Reconnect's moves record nothing
  };
  for (const auto& m : moves) {
    move(m.confirmed);
    EXPECT_EQ(flow->userOverrides(), m.overrides);
    ASSERT_TRUE(flow->phase());
    EXPECT_EQ(flow->phase()->kind(), m.phase);
    FlowRig::deleteLeftovers();
  }
  // Back to the Connect step is impossible once confirmed; the closure also writes false back.
  ShownFlow again(rig, Variant::connectNewDevice);
  auto* connect = qobject_cast<OnboardingStepView*>(again.flow->step());
  emit connect->moveToNextPhase(true);
  FlowRig::deleteLeftovers();
  auto* trust = qobject_cast<OnboardingStepView*>(again.flow->step());
  ASSERT_NE(trust, nullptr);
  // An unconfirmed Trust move writes only its own override, so the one set by the Connect step
  // stays true.
  emit trust->moveToNextPhase(false);
  EXPECT_EQ(again.flow->userOverrides(), (UserOverrides{true, false}));
}

TEST(DeviceOnboardingView, ThePhaseNeverChangesByItselfAndEachChangeIsOneEvaluation) {
  FlowRig rig;
  const auto phone = record("given", A::notPaired);
  ShownFlow shown(rig, Variant::connectDevice, phone);
  auto* trust = qobject_cast<OnboardingStepView*>(shown.flow->step());
  ASSERT_NE(trust, nullptr);
  EXPECT_EQ(trust->state(), State::pending());
  // Each evaluation writes one such log line, so the difference between two counts is the number
  // of evaluations in between.
  const auto evaluations = [&] { return rig.log.count("state for current observation is"); };

  phone->setAvailability(A::available);
  // Taken after the phone has changed, so the count below covers nothing but the observer's
  // change.
  const std::size_t before = evaluations();
  // The value does not matter here: this variant already starts with the filter off, yet the call
  // counts as a change. It makes the flow evaluate again and read the phone's new availability.
  shown.flow->observer().setIgnoreAppleTVs(false);  // a change of the observer
  EXPECT_EQ(evaluations(), before + 1);
  EXPECT_EQ(shown.flow->phase()->kind(), K::trustPopup) << "only the step's state follows";
  EXPECT_EQ(trust->state(), State::completed());
  // Sets true, false, true: three calls and three evaluations, which with the one above makes
  // before + 4.
  for (int i = 0; i < 3; ++i) shown.flow->observer().setIgnoreAppleTVs(i % 2 == 0);
  EXPECT_EQ(evaluations(), before + 4);
  EXPECT_EQ(shown.flow->phase()->kind(), K::trustPopup);
  EXPECT_EQ(shown.flow->step(), trust);
  EXPECT_EQ(rig.log.count("Determined next phase"), 0u) << "nothing asked for the next phase";
}

TEST(OnboardingWindow, ASecondOpenOnlyRaisesAndTwoDueMovesCompleteOnce) {
  FlowRig rig;
  rig.connectReadyPhone();
  ASSERT_TRUE(rig.discovered("phone"));
  // Counted before the window opens, so the checks below measure only what this run adds.
  const std::size_t pausedBefore = rig.log.count("Paused device window opener");
  const std::size_t resumedBefore = rig.log.count("Resumed device window opener");
  rig.open(Variant::firstTimeOnboarding);
  QPointer<OnboardingWindow> window = OnboardingWindow::current();
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Rimlo");
  rig.open(Variant::connectNewDevice);
  EXPECT_EQ(OnboardingWindow::current(), window.data()) << "one window";
  EXPECT_EQ(window->flow()->run().variant, Variant::firstTimeOnboarding) << "the asked variant is dropped";
  EXPECT_EQ(rig.log.count("Paused device window opener"), pausedBefore + 1) << "one token";
  EXPECT_EQ(rig.events("Onboarding Started", "firstTimeOnboarding"), 1u);
  EXPECT_EQ(rig.events("Onboarding Started", "connectNewDevice"), 0u);
  EXPECT_TRUE(rig.log.contains("Onboarding window already available, ordering to front."));

  // The phone can be mirrored: "Get started", pressed twice before the welcome screen goes.
  ASSERT_TRUE(test::eventually([&] { return !window->flow()->observer().observation().devices.empty(); }));
  auto* welcome = qobject_cast<WelcomeView*>(window->flow()->step());
  ASSERT_NE(welcome, nullptr);
  // The event loop does not run between the two clicks, so the second still reaches the same
  // welcome step. The counts of one below show that it neither completes the run again nor gives
  // the pause token back twice.
  welcome->button()->click();
  welcome->button()->click();
  rig.settle();
  // The text has to match the logged message letter for letter, spelling included.
  EXPECT_EQ(rig.log.count("Onboarding transistioned to ready phase, calling completion handler."), 1u);
  EXPECT_EQ(rig.log.count("Handling onboarding completion."), 1u);
  EXPECT_EQ(rig.log.count("Resumed device window opener"), resumedBefore + 1);
  EXPECT_FALSE(rig.log.contains("Can't remove pause token"));
  // The window stops being the current one as soon as the run completes, although the object lives
  // on until deferred deletions run; a new onboarding could therefore open in between.
  EXPECT_EQ(OnboardingWindow::current(), nullptr);
  EXPECT_FALSE(window.isNull()) << "it goes later, outside its own call";
  EXPECT_FALSE(window->isVisible());
  FlowRig::deleteLeftovers();
  EXPECT_TRUE(window.isNull());

  // A full first run: recorded, its event sent once, the login item registered.
  EXPECT_TRUE(settings_keys::didCompleteOnboarding().read(rig.observed.kit.settings()));
  EXPECT_EQ(rig.events("Onboarding Completed", "firstTimeOnboarding"), 1u);
  EXPECT_TRUE(rig.entryWritten());
  EXPECT_EQ(rig.loginItem->status(), platform::LoginItemStatus::enabled);
  EXPECT_FALSE(rig.log.contains("Scheduled opening window for")) << "the first run hands no device on";
}

TEST(OnboardingWindow, AFailedLoginItemIsLoggedAndTheRunStillCounts) {
  FlowRig rig;
  std::filesystem::create_directories(FlowRig::autostartFolder().parent_path());
  // A regular file now occupies the path of the autostart folder, so the folder cannot be created
  // and registration has to fail. Only the parent is created above, and the rig's cleanup removes
  // a file at this path as well as a folder.
  std::ofstream(FlowRig::autostartFolder()) << "a file where the folder belongs";
  rig.connectReadyPhone();
  rig.open(Variant::firstTimeOnboarding);
  auto* window = OnboardingWindow::current();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(test::eventually([&] { return !window->flow()->observer().observation().devices.empty(); }));
  qobject_cast<WelcomeView*>(window->flow()->step())->button()->click();
  rig.settle();
  EXPECT_EQ(OnboardingWindow::current(), nullptr);
  EXPECT_TRUE(rig.log.contains("Failed to register main app as login launch item:"));
  EXPECT_FALSE(rig.log.contains("Registered main app as login launch item."));
  // The failure is only logged: the first run is still recorded and its event sent, so a broken
  // autostart folder does not bring the onboarding back.
  EXPECT_TRUE(settings_keys::didCompleteOnboarding().read(rig.observed.kit.settings()));
  EXPECT_EQ(rig.events("Onboarding Completed", "firstTimeOnboarding"), 1u);
}

TEST(OnboardingWindow, ClosingCompletesWithFalseAndResumesWithoutADevice) {
  FlowRig rig;
  const std::size_t pausedBefore = rig.log.count("Paused device window opener");
  const std::size_t resumedBefore = rig.log.count("Resumed device window opener");
  rig.open(Variant::connectDevice, record("given", A::notPaired));
  QPointer<OnboardingWindow> window = OnboardingWindow::current();
  ASSERT_FALSE(window.isNull());
  window->close();
  // The window still exists here, as its deletion is deferred, so the second request reaches the
  // same object and must not complete the run or resume the opener again.
  window->close();  // the window manager may ask twice
  rig.settle();
  EXPECT_EQ(OnboardingWindow::current(), nullptr);
  EXPECT_EQ(rig.log.count("Onboarding window closed by user, calling completion handler."), 1u);
  EXPECT_EQ(rig.log.count("Onboarding wasn't fully completed, nothing more to do."), 1u);
  EXPECT_EQ(rig.log.count("Resumed device window opener"), resumedBefore + 1);
  EXPECT_FALSE(rig.log.contains("Scheduled opening window for"));
  // The empty variant matches any message of that name, so this rules out the event for all
  // variants.
  EXPECT_EQ(rig.events("Onboarding Completed", ""), 0u);
  // Looks for the key itself and not its value, since reading the setting could not tell a stored
  // false from one that was left unset.
  EXPECT_EQ(rig.observed.kit.settings().dictionaryRepresentation().count("didCompleteOnboarding"), 0u);
  EXPECT_FALSE(rig.entryWritten());
  EXPECT_TRUE(rig.host.opened.empty());

  // The next open starts afresh.
  rig.open(Variant::connectNewDevice);
  ASSERT_NE(OnboardingWindow::current(), nullptr);
  // If the old window has been deleted by now, data() is null and the comparison still holds; a
  // raw pointer could wrongly match a new window placed at the same address.
  EXPECT_NE(OnboardingWindow::current(), window.data());
  // Two opens, two tokens: the first was given back on closing, so the second window has to take
  // its own.
  EXPECT_EQ(rig.log.count("Paused device window opener"), pausedBefore + 2);
}

TEST(OnboardingWindow, AGivenDeviceReachingReadyIsHandedToTheOpenerOnly) {
  FlowRig rig;
  const auto phone = record("given", A::notPaired);
  rig.open(Variant::connectDevice, phone);
  auto* window = OnboardingWindow::current();
  ASSERT_NE(window, nullptr);
  auto* trust = qobject_cast<TrustDeviceView*>(window->flow()->step());
  ASSERT_NE(trust, nullptr);

  // Trusted: the step completes, and a second later moves on to ready.
  phone->setAvailability(A::available);
  // Changing the phone's record does not move the step by itself; this call makes the flow
  // evaluate again, and the Trust step then sees the available phone and completes.
  window->flow()->observer().setIgnoreAppleTVs(false);
  EXPECT_EQ(trust->state(), State::completed());
  rig.observed.clock.advance(1s);
  rig.settle();
  EXPECT_EQ(OnboardingWindow::current(), nullptr);
  EXPECT_TRUE(rig.log.contains("Scheduled opening window for given."));
  // The host gets the device by way of the opener's queue and its main side, both of which
  // settle() has run.
  EXPECT_EQ(rig.host.opened, std::vector<std::string>{"given"});
  EXPECT_EQ(rig.events("Onboarding Completed", "connectExistingDevice"), 1u);
  // Only the first-time variant records onboarding as done and registers the login item; a run for
  // a given device sends its event and leaves both alone.
  EXPECT_EQ(rig.observed.kit.settings().dictionaryRepresentation().count("didCompleteOnboarding"), 0u);
  EXPECT_FALSE(rig.entryWritten());
}

TEST(OnboardingWindow, AnOldWindowsDueMoveLeavesANewerWindowOpen) {
  FlowRig rig;
  const std::size_t resumedBefore = rig.log.count("Resumed device window opener");
  const auto phone = record("given", A::notPaired);
  rig.open(Variant::connectDevice, phone);
  QPointer<OnboardingWindow> old = OnboardingWindow::current();
  ASSERT_FALSE(old.isNull());
  // Trusted: the step completes and asks to move on a second later, to ready.
  phone->setAvailability(A::available);
  old->flow()->observer().setIgnoreAppleTVs(false);
  ASSERT_EQ(qobject_cast<OnboardingStepView*>(old->flow()->step())->state(), State::completed());

  // Closed first, and a newer onboarding opened before the second has passed.
  old->close();
  // open() also settles, so the old window's closing has been worked through while its move, due
  // on the manual clock, has not.
  rig.open(Variant::connectNewDevice);
  auto* newer = OnboardingWindow::current();
  ASSERT_NE(newer, nullptr);
  // Reaches the moment the old step's move was due. If it still acted, it could complete a run
  // that is already over and close the newer window.
  rig.observed.clock.advance(1s);
  rig.settle();
  EXPECT_EQ(OnboardingWindow::current(), newer);
  EXPECT_TRUE(newer->isVisible());
  // The single completion is the one from closing the old window; a second would mean that the
  // late move had got through.
  EXPECT_EQ(rig.log.count("Handling onboarding completion."), 1u);
  EXPECT_EQ(rig.log.count("Resumed device window opener"), resumedBefore + 1) << "the newer window's token is held";
  EXPECT_FALSE(rig.log.contains("Scheduled opening window for given."));
  EXPECT_EQ(rig.events("Onboarding Completed", ""), 0u);
}

TEST(WelcomeView, TheButtonShowsOnlyOnceTheClipHasCompleted) {
  FlowRig rig;
  ASSERT_TRUE(rig.clipWritten);
  WelcomeView welcome(QString::fromStdString(rig.clip.string()), nullptr, LittleVideoPlayer::Pace::asFastAsDecoded);
  EXPECT_EQ(welcome.buttonOpacity(), 0);
  EXPECT_TRUE(welcome.button()->isEnabled()) << "never disabled while transparent";
  EXPECT_EQ(welcome.headline()->text(), "Plug & play iPhone mirroring");
  EXPECT_EQ(welcome.subtitle()->text(), "Rimlo shows your iPhone on your computer's desktop.\nAlso works with iPad.");
  EXPECT_TRUE(welcome.player()->isMuted());
  for (const auto state : {LittleVideoPlayer::PlaybackState::playing, LittleVideoPlayer::PlaybackState::paused}) {
    // The signal is emitted by hand, so the view is tested on its reaction to each state without
    // having to bring the player into it. Neither playing nor paused may reveal the button.
    emit welcome.player()->playbackStateChanged(state);
    EXPECT_EQ(welcome.buttonOpacity(), 0);
  }
  ASSERT_TRUE(test::eventually(
      [&] { return welcome.player()->playbackState() == LittleVideoPlayer::PlaybackState::completed; }, 10s));
  EXPECT_EQ(welcome.buttonOpacity(), 1);
  emit welcome.player()->playbackStateChanged(LittleVideoPlayer::PlaybackState::playing);
  // Revealing is one-way: a later playing state, as a replay would publish, does not hide the
  // button again.
  EXPECT_EQ(welcome.buttonOpacity(), 1) << "it stays";
  EXPECT_FALSE(welcome.player()->currentFrame().isNull()) << "the last picture stays";
}

TEST(WelcomeView, AMissingOrBrokenClipShowsTheButtonAtOnce) {
  FlowRig rig;
  std::ofstream(rig.folder.path() / "broken.webm") << "no clip";
  for (const char* name : {"missing.webm", "broken.webm"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    WelcomeView welcome(QString::fromStdString((rig.folder.path() / name).string()), nullptr,
                        LittleVideoPlayer::Pace::asFastAsDecoded);
    // The button appears only on completion, which a clip that cannot be played does not reach, so
    // a failure has to reveal it too or the user could not get past the welcome screen.
    ASSERT_TRUE(test::eventually([&] { return welcome.buttonOpacity() == 1; }, 10s));
    EXPECT_TRUE(log.contains("Unable to play the clip"));
  }
}

TEST(WelcomeView, TheProgramsClipPlaysToItsEnd) {
  // No rig is used here, so the resource folder has to be set before defaultClip() is asked for
  // the path.
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  WelcomeView welcome(WelcomeView::defaultClip(), nullptr, LittleVideoPlayer::Pace::asFastAsDecoded);
  // This plays the program's real clip and not the one-second test clip, hence the longer limit.
  ASSERT_TRUE(test::eventually(
      [&] { return welcome.player()->playbackState() == LittleVideoPlayer::PlaybackState::completed; }, 20s));
  EXPECT_FALSE(welcome.player()->hasFailed());
  EXPECT_EQ(welcome.player()->currentFrame().size(), QSize(700, 700));
}

}  // namespace
}  // namespace rimlo
