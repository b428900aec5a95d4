/*
 * Exercises the five onboarding steps through their common base class: their texts, the controls
 * each state shows, what a change into completed sets off, and where the help and settings buttons
 * lead. StepRig supplies the services, with a desktop, a sound and a camera that record their use
 * and a scheduler whose time moves when a test calls advance(). A typical test makes a step in
 * some state, shows it, changes it with setState() and then advances the time. Making a step in a
 * state and changing it into that state are different things, and several tests depend on that.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>
#include <memory>

#include "Rimlo/onboarding/steps/AllowAccessoryView.h"
#include "Rimlo/onboarding/steps/CameraPermissionView.h"
#include "Rimlo/onboarding/steps/ConnectDeviceView.h"
#include "Rimlo/onboarding/steps/ReconnectDeviceView.h"
#include "Rimlo/onboarding/steps/TrustDeviceView.h"
#include "foundation/logging/LogRouter.h"
#include "tests/Rimlo/onboarding/steps/StepTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using State = DeviceOnboardingPhase::State;
using test::deviceOf;
using test::StepRig;

enum class Step { connect, trust, reconnect, camera, accessory };

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a step is added. The last return serves values outside the enumeration.
const char* nameOf(Step step) {
  switch (step) {
    case Step::connect:
      return "Connect";
    case Step::trust:
      return "Trust";
    case Step::reconnect:
      return "Reconnect";
    case Step::camera:
      return "Camera";
    case Step::accessory:
      return "Allow accessory";
  }
  return "?";
}

// One step as the flow makes it. Connect peeks at `next` (none: no phase).
std::unique_ptr<OnboardingStepView> makeStep(StepRig& rig, Step step, State state, ExternalDeviceRef device = nullptr,
                                             bool showOverride = false,
                                             std::optional<DeviceOnboardingPhase> next = std::nullopt) {
  // `showOverride` reaches connect and trust alone, and `device` reaches all but connect. For the
  // other kinds the argument is dropped, so a table row may set it without effect.
  switch (step) {
    case Step::connect:
      // `next` is captured by value because the step calls the function long after makeStep has
      // returned.
      return std::make_unique<ConnectDeviceView>(rig.services, showOverride, state, [next] { return next; });
    case Step::trust:
      return std::make_unique<TrustDeviceView>(rig.services, showOverride, state, device);
    case Step::reconnect:
      return std::make_unique<ReconnectDeviceView>(rig.services, state, device);
    case Step::camera:
      return std::make_unique<CameraPermissionView>(rig.services, state, device);
    case Step::accessory:
      return std::make_unique<AllowAccessoryView>(rig.services, state, device);
  }
  return nullptr;
}

TEST(OnboardingKindWord, EachFamilyHasItsWordAndAnUnknownOneTheTextsFallback) {
  // The two arrays run in parallel. The null word at index 0 marks the unknown family, where the
  // fallback is expected: "device" gives "device" there, while index 2 gives "iPod touch" whatever
  // the fallback is.
  const std::optional<DeviceFamily> families[] = {std::nullopt,       DeviceFamily::iPhone,  DeviceFamily::iPod,
                                                  DeviceFamily::iPad, DeviceFamily::appleTV, DeviceFamily::vision};
  const char* const known[] = {nullptr, "iPhone", "iPod touch", "iPad", "Apple TV", "Vision Pro"};
  for (const char* fallback : {"iPhone", "iPhone or iPad", "device"}) {
    for (std::size_t i = 0; i < std::size(families); ++i) {
      EXPECT_EQ(description(families[i], fallback), known[i] != nullptr ? known[i] : fallback)
          << fallback << " / " << i;
    }
  }
  // A device counts by its model's family; without a model, or without a device, the fallback speaks.
  EXPECT_EQ(kindWord(deviceOf("iPod9,1"), "iPhone or iPad").toStdString(), "iPod touch");
  EXPECT_EQ(kindWord(deviceOf(nullptr), "iPhone or iPad").toStdString(), "iPhone or iPad");
  EXPECT_EQ(kindWord(nullptr, "iPhone").toStdString(), "iPhone");
}

TEST(OnboardingSteps, EachStepsTitleAndMessageNameTheDevicesKind) {
  struct Row {
    Step step;
    const char* model;  // none: a device without a model
    const char* title;
    const char* message;
  };
  // The fallback differs by step: trust, reconnect and camera say "iPhone" when there is no model,
  // the accessory step says "iPhone or iPad". The connect text names no particular kind, as that
  // step is made without a device.
  const Row rows[] = {
      {Step::connect, "iPad13,1", "Connect and unlock",
       "Connect an iPhone or iPad to this computer using a cable, then unlock the device."},
      {Step::trust, nullptr, "Tap trust on your iPhone",
       "Allow your iPhone to connect to this computer. You need to enter the passcode after tapping trust."},
      {Step::trust, "iPod9,1", "Tap trust on your iPod touch",
       "Allow your iPod touch to connect to this computer. You need to enter the passcode after tapping trust."},
      {Step::reconnect, nullptr, "Reconnect your iPhone",
       "You must unplug and replug the cable in order for Rimlo to access the iPhone."},
      {Step::reconnect, "RealityDevice14,1", "Reconnect your Vision Pro",
       "You must unplug and replug the cable in order for Rimlo to access the Vision Pro."},
      {Step::camera, nullptr, "Grant camera permission",
       "Camera access is required to allow Rimlo to capture the screen of the iPhone."},
      {Step::camera, "iPad13,1", "Grant camera permission",
       "Camera access is required to allow Rimlo to capture the screen of the iPad."},
      {Step::accessory, nullptr, "Allow accessory to connect",
       "Click allow on your computer so the iPhone or iPad can send data to your computer."},
      {Step::accessory, "AppleTV11,1", "Allow accessory to connect",
       "Click allow on your computer so the Apple TV can send data to your computer."},
  };
  StepRig rig;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(nameOf(row.step)) + " / " + (row.model != nullptr ? row.model : "no model"));
    const auto step = makeStep(rig, row.step, State::pending(), deviceOf(row.model));
    EXPECT_EQ(step->frame()->title()->text().toStdString(), row.title);
    EXPECT_EQ(step->frame()->message()->text().toStdString(), row.message);
  }
  // The texts follow the device: a model found later renames it.
  const auto device = deviceOf(nullptr);
  const auto trust = makeStep(rig, Step::trust, State::pending(), device);
  device->setModel(DeviceModel::fromID("iPad13,1"));
  // The state is the same as before, so nothing reacts, yet the call must read the model again
  // from the device that the test and the step share.
  trust->setState(State::pending());
  EXPECT_EQ(trust->frame()->title()->text().toStdString(), "Tap trust on your iPad");
}

TEST(OnboardingSteps, TheStateChoosesContinueOrSpinnerTheHelpLinkOpenSettingsAndTheInset) {
  struct Row {
    Step step;
    bool showOverride;
    State state;
    // Continue shows when connect or trust is made with the override; the other rows show the
    // spinner, except the failed camera step, which shows neither and offers "Open Settings".
    bool continueShown;
    bool spinnerShown;
    // Completion takes the control's opacity to 0 but does not hide it, so the two columns before
    // this one stay as they were. A failure leaves the opacity at 1.
    double controlOpacity;
    bool helpLink;
    bool openSettings;
    // The camera step is the one whose inset changes with its state: 16 while pending, 12 once
    // completed or failed.
    int bottomInset;
  };
  const State failed = State::failed("Something went wrong.");
  const Row rows[] = {
      {Step::connect, false, State::pending(), false, true, 1, true, false, 16},
      {Step::connect, true, State::pending(), true, false, 1, true, false, 16},
      {Step::connect, true, State::completed(), true, false, 0, true, false, 16},
      {Step::connect, false, failed, false, true, 1, true, false, 16},
      {Step::trust, false, State::pending(), false, true, 1, false, false, 24},
      {Step::trust, true, failed, true, false, 1, false, false, 24},
      {Step::trust, true, State::completed(), true, false, 0, false, false, 24},
      {Step::reconnect, true, State::pending(), false, true, 1, true, false, 24},
      {Step::reconnect, false, failed, false, true, 1, true, false, 24},
      {Step::reconnect, false, State::completed(), false, true, 0, true, false, 24},
      {Step::camera, false, State::pending(), false, true, 1, true, false, 16},
      {Step::camera, false, State::completed(), false, true, 0, true, false, 12},
      {Step::camera, false, failed, false, false, 1, true, true, 12},
      {Step::accessory, true, State::pending(), false, true, 1, false, false, 24},
      {Step::accessory, false, failed, false, true, 1, false, false, 24},
      {Step::accessory, false, State::completed(), false, true, 0, false, false, 24},
  };
  StepRig rig;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(nameOf(row.step)) + " / " + row.state.logDescription() +
                 (row.showOverride ? " / override" : ""));
    const auto step = makeStep(rig, row.step, row.state, nullptr, row.showOverride);
    // isHidden() is asked because the step is never shown here: isVisible() is false for any child
    // of a window that is not on screen, whatever the step chose.
    EXPECT_EQ(!step->continueButton()->isHidden(), row.continueShown);
    EXPECT_EQ(!step->spinner()->isHidden(), row.spinnerShown);
    EXPECT_EQ(step->primaryControlOpacity(), row.controlOpacity);
    // Both controls carry the opacity, including the one that is hidden.
    EXPECT_EQ(opacityOf(step->continueButton()), row.controlOpacity);
    EXPECT_EQ(opacityOf(step->spinner()), row.controlOpacity);
    EXPECT_EQ(step->hasHelpLink(), row.helpLink);
    EXPECT_EQ(step->helpLink() != nullptr, row.helpLink);
    // The cast gives null for the other four kinds, so for them "no settings button" holds because
    // there is none to ask.
    const auto* camera = dynamic_cast<CameraPermissionView*>(step.get());
    EXPECT_EQ(camera != nullptr && !camera->openSettingsButton()->isHidden(), row.openSettings);
    EXPECT_EQ(step->bottomInset(), row.bottomInset);
    // Nothing fades in or sweeps before the step has been on screen.
    EXPECT_EQ(step->helpLinkOpacity(), 0);
    EXPECT_EQ(step->checkmarkMask(), 0);
  }
}

TEST(OnboardingSteps, WithoutACameraPanelAFailedCameraStepShowsNoButton) {
  StepRig rig;
  // This has to be set before the step is made, so that it already holds when the step chooses its
  // controls.
  rig.desktop.cameraPrivacySettingsAvailable = false;
  CameraPermissionView step(rig.services, State::failed("Camera permission denied."), nullptr);
  EXPECT_TRUE(step.openSettingsButton()->isHidden());
  EXPECT_TRUE(step.spinner()->isHidden());
  // The help link is what remains for the user here, with neither a spinner nor a settings button.
  ASSERT_NE(step.helpLink(), nullptr);
}

TEST(OnboardingStepReactions, EachChangeIntoCompletedPlaysSweepsAndMovesOnASecondLater) {
  StepRig rig;
  TrustDeviceView step(rig.services, false, State::pending(), nullptr);
  // The spy is attached before the step is shown, so a move sent too early would be counted as
  // well.
  QSignalSpy moves(&step, &OnboardingStepView::moveToNextPhase);
  step.show();
  // Showing the step prepares the sound but does not play it; playing belongs to the completion.
  EXPECT_EQ(rig.sound.prepared, 1);

  step.setState(State::completed());
  EXPECT_EQ(rig.sound.played, 1);
  // The mask reads 0 before the sweep and -360 after it. The step reports the end value at once,
  // without any time passing.
  EXPECT_EQ(step.checkmarkMask(), -360);
  EXPECT_EQ(step.primaryControlOpacity(), 0);
  // Stopping at 999 ms and then adding 1 ms pins the delay from both sides: not before one second,
  // and no later.
  rig.scheduler.advance(999ms);
  EXPECT_EQ(moves.count(), 0);
  rig.scheduler.advance(1ms);
  // This check must stop the test on failure, as the next line reads the arguments of the first
  // signal.
  ASSERT_EQ(moves.count(), 1);
  EXPECT_EQ(moves.at(0).at(0).toBool(), false) << "moves on with its showOverride";

  // Back to pending: the mark stays; the next completion reacts again.
  step.setState(State::pending());
  EXPECT_EQ(step.checkmarkMask(), -360);
  EXPECT_EQ(step.primaryControlOpacity(), 1);
  step.setState(State::completed());
  step.setState(State::completed());  // no change: no second reaction
  EXPECT_EQ(rig.sound.played, 2);
  // The first move has already gone out, so this second brings just the one of the new completion,
  // two in all.
  rig.scheduler.advance(1s);
  EXPECT_EQ(moves.count(), 2);
  EXPECT_EQ(step.checkmarkMask(), -360);
}

TEST(OnboardingStepReactions, TwoCompletionsWithinASecondMoveOnTwiceASecondAfterEach) {
  StepRig rig;
  AllowAccessoryView step(rig.services, State::pending(), nullptr);
  QSignalSpy moves(&step, &OnboardingStepView::moveToNextPhase);
  step.show();
  step.setState(State::completed());
  rig.scheduler.advance(400ms);
  step.setState(State::pending());
  step.setState(State::completed());
  // The completions come at 0 and 400 ms, so their moves are due at 1000 and 1400 ms. This step
  // reaches 1000 and the next one 1400. Going back to pending in between does not call off the
  // first move.
  rig.scheduler.advance(600ms);
  EXPECT_EQ(moves.count(), 1);
  rig.scheduler.advance(400ms);
  EXPECT_EQ(moves.count(), 2);
  EXPECT_EQ(rig.sound.played, 2);
}

TEST(OnboardingStepReactions, AStepMadeCompletedDoesNotReact) {
  for (const Step kind : {Step::connect, Step::trust, Step::reconnect, Step::camera, Step::accessory}) {
    SCOPED_TRACE(nameOf(kind));
    StepRig rig;
    const auto step = makeStep(rig, kind, State::completed());
    QSignalSpy moves(step.get(), &OnboardingStepView::moveToNextPhase);
    step->show();
    // Completed to completed is no change, and the reaction hangs on the change rather than on the
    // state. Otherwise a step the flow opens already completed would play its sound and move on by
    // itself.
    step->setState(State::completed());
    // Ten seconds is past both delays, the one second before a move and the five before the help
    // link.
    rig.scheduler.advance(10s);
    EXPECT_EQ(rig.sound.played, 0);
    EXPECT_EQ(moves.count(), 0);
    EXPECT_EQ(step->checkmarkMask(), 0);
    EXPECT_EQ(step->frame()->mark()->mask(), 0);
    EXPECT_EQ(step->helpLinkOpacity(), 0);
  }
}

TEST(OnboardingStepReactions, ContinueMovesOnAtOnceWithTrueAndSilently) {
  for (const Step kind : {Step::connect, Step::trust}) {
    SCOPED_TRACE(nameOf(kind));
    StepRig rig;
    const auto step = makeStep(rig, kind, State::pending(), nullptr, true);
    QSignalSpy moves(step.get(), &OnboardingStepView::moveToNextPhase);
    step->show();
    step->continueButton()->click();
    // The time has not advanced, so the signal must have been sent from within the click.
    ASSERT_EQ(moves.count(), 1);
    EXPECT_TRUE(moves.at(0).at(0).toBool());
    EXPECT_EQ(rig.sound.played, 0);
    EXPECT_EQ(step->checkmarkMask(), 0);
    // Continue leaves no delayed work of its own. Connect still has the fade that show()
    // scheduled, while trust has no help link and so nothing waits.
    EXPECT_EQ(rig.scheduler.waiting(), kind == Step::connect ? 1u : 0u) << "only the help link's fade waits";
  }
}

TEST(OnboardingStepReactions, TheHelpLinkFadesInAfterFiveSecondsUnlessTheStepCompletedFirst) {
  for (const Step kind : {Step::connect, Step::reconnect, Step::camera}) {
    SCOPED_TRACE(nameOf(kind));
    StepRig rig;
    const auto pending = makeStep(rig, kind, State::pending());
    // Both steps share one scheduler, so the same instant shows the two outcomes side by side.
    const auto completing = makeStep(rig, kind, State::pending());
    pending->show();
    completing->show();
    rig.scheduler.advance(2s);
    completing->setState(State::completed());
    // 2 s and 2999 ms make 4999 ms, the last moment before the fade; the 1 ms further down
    // completes the five seconds.
    rig.scheduler.advance(2999ms);
    EXPECT_EQ(pending->helpLinkOpacity(), 0);
    rig.scheduler.advance(1ms);
    EXPECT_EQ(pending->showHelpButton(), 1);
    EXPECT_EQ(pending->helpLinkOpacity(), 1);
    // The two values are separate. showHelpButton() turns 1 when the five seconds are over,
    // completed or not, and helpLinkOpacity() also takes the state into account.
    EXPECT_EQ(completing->showHelpButton(), 1);
    EXPECT_EQ(completing->helpLinkOpacity(), 0) << "a completed step keeps its help link hidden";
  }
  // A step without a help link waits for nothing.
  StepRig rig;
  const auto trust = makeStep(rig, Step::trust, State::pending());
  trust->show();
  EXPECT_EQ(rig.scheduler.waiting(), 0u);
}

TEST(OnboardingStepReactions, ConnectMovesOnAtOnceWithoutTheMarkWhenTheAccessoryPromptIsNext) {
  struct Row {
    const char* name;
    std::optional<DeviceOnboardingPhase> next;
    bool atOnce;
  };
  const Row rows[] = {
      {"accessory prompt without a device", DeviceOnboardingPhase::allowAccessoryPopup(nullptr), true},
      {"accessory prompt with a device", DeviceOnboardingPhase::allowAccessoryPopup(deviceOf("iPhone15,2")), true},
      {"trust", DeviceOnboardingPhase::trustPopup(nullptr), false},
      {"no phase", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StepRig rig;
    // The override is true here and false in the trust test above, so together they show that a
    // delayed move passes on the step's own value.
    ConnectDeviceView step(rig.services, true, State::pending(), [&] { return row.next; });
    QSignalSpy moves(&step, &OnboardingStepView::moveToNextPhase);
    step.show();
    step.setState(State::completed());
    EXPECT_EQ(rig.sound.played, 1);
    // Checked before any time passes, which is what separates a move at once from one still due.
    // The sound plays in both cases, but the mark is swept only when the move waits.
    EXPECT_EQ(moves.count(), row.atOnce ? 1 : 0);
    EXPECT_EQ(step.checkmarkMask(), row.atOnce ? 0 : -360);
    rig.scheduler.advance(1s);
    // A step that moved at once must not move again when the second is over, or the flow would
    // skip a phase.
    ASSERT_EQ(moves.count(), 1) << "one move either way";
    EXPECT_TRUE(moves.at(0).at(0).toBool()) << "moves on with its showOverride";
  }
}

TEST(OnboardingStepReactions, DelayedWorkOfAStepThatIsGoneDoesNothing) {
  StepRig rig;
  auto step = makeStep(rig, Step::reconnect, State::pending());
  int moves = 0;
  // The count lives in the test and outlasts the step, so a signal would be noticed at any point
  // up to the end.
  QObject::connect(step.get(), &OnboardingStepView::moveToNextPhase, [&] { ++moves; });
  step->show();
  step->setState(State::completed());
  step.reset();
  // The fade-in and the move are still due; they find no step.
  rig.scheduler.advance(10s);
  EXPECT_EQ(moves, 0);
  EXPECT_EQ(rig.scheduler.waiting(), 0u);
}

TEST(OnboardingStepHelp, AHelpClickSendsItsEventBeforeOpeningItsPage) {
  struct Row {
    Step step;
    const char* variant;
    const char* page;
  };
  const Row rows[] = {
      {Step::connect, "Onboarding Connect Device", "https://help.kestova.com/connect-device"},
      {Step::reconnect, "Onboarding Reconnect Device", "https://help.kestova.com/connect-device"},
      {Step::camera, "Onboarding Camera Permission", "https://help.kestova.com/camera-permission"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(nameOf(row.step));
    StepRig rig;
    LogCapture log;
    // Metrics are drained before the log is read, so an event that is sent but not yet written is
    // counted too. Event name and variant must stand in the same message.
    const auto eventsSent = [&] {
      rig.drainMetrics();
      std::size_t sent = 0;
      for (const auto& message : log.messages()) {
        if (message.find("Usage event Help Clicked") != std::string::npos &&
            message.find(row.variant) != std::string::npos)
          ++sent;
      }
      return sent;
    };
    std::vector<std::size_t> sentWhenOpened;
    // This runs at the moment the page is opened and notes how many events had gone out by then.
    // Opening before sending would give 0 and 1 instead of the expected 1 and 2.
    rig.desktop.onOpenUrl = [&](const QUrl&) { sentWhenOpened.push_back(eventsSent()); };
    const auto step = makeStep(rig, row.step, State::pending());
    step->show();
    step->helpLink()->click();
    step->helpLink()->click();
    ASSERT_EQ(rig.desktop.openedUrls().size(), 2u);
    EXPECT_EQ(rig.desktop.openedUrls()[0].toString().toStdString(), row.page);
    EXPECT_EQ(sentWhenOpened, (std::vector<std::size_t>{1, 2})) << "each page opened after its own event";
  }
}

TEST(OnboardingStepHelp, OpenSettingsOpensTheCameraPanelWithoutAnEvent) {
  StepRig rig;
  LogCapture log;
  CameraPermissionView step(rig.services, State::failed("Camera permission denied."), nullptr);
  step.show();
  step.openSettingsButton()->click();
  // Without the drain, a count of zero could merely mean that an event was still on its way to the
  // log.
  rig.drainMetrics();
  EXPECT_EQ(rig.desktop.cameraPrivacySettingsOpened(), 1);
  EXPECT_EQ(log.count("Usage event"), 0u);
  EXPECT_TRUE(rig.desktop.openedUrls().empty());
}

TEST(OnboardingStepHelp, EachTimeTheCameraStepComesOnScreenItAsksForAccessOnce) {
  StepRig rig;
  CameraPermissionView step(rig.services, State::pending(), nullptr);
  EXPECT_EQ(rig.camera->requestCount(), 0) << "asks only once on screen";
  step.show();
  EXPECT_EQ(rig.camera->requestCount(), 1);
  step.setState(State::failed("Camera permission denied."));
  // A change of state while on screen does not ask again. The second request comes from hiding and
  // showing the step.
  EXPECT_EQ(rig.camera->requestCount(), 1);
  step.hide();
  step.show();
  EXPECT_EQ(rig.camera->requestCount(), 2);
  // Authorised while "Open Settings" showed: the button goes, the step completes.
  step.setState(State::completed());
  EXPECT_TRUE(step.openSettingsButton()->isHidden());
  EXPECT_EQ(rig.sound.played, 1);
}

}  // namespace
}  // namespace rimlo
