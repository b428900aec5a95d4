/*
 * Tests a device window from its creation to its end: closing when the device goes away, sound,
 * error and hint texts, turning, duplicating, saved frames, dragging and menu commands. The
 * fixture builds device records and windows over one shared rig, so windows of the same test see
 * the same settings, clock, desktop and saved frames. Time moves only when a test advances the
 * rig's clock, and the main queue has to be drained afterwards before the effect is checked.
 * Results are read from the window itself, from the captured log and from the diagnostics
 * transport.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVariantAnimation>

#include "Rimlo/interface/TrackingHostingView.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowHints.h"
#include "Rimlo/windows/DeviceWindowView.h"
#include "VidlaneRimlo/capture/ExternalDeviceCaptureError.h"
#include "VidlaneRimlo/liveview/ExternalDeviceView.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/logging/LogRouter.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/TestKit.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

// An id the table doesn't hold still gives a model, made by DeviceModel::unknown, so tests can
// pass made-up ids such as "Unheard99,9" without handling an empty optional.
DeviceModel model(const char* id) {
  return DeviceModel::fromID(id).value_or(DeviceModel::unknown(id));
}

// Windows are made from the rig's services, so they must not outlive the rig. A window held in a
// test body meets this, because locals end before TearDown and before the fixture's members.
class DeviceWindowTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, as the resources are shared by the whole
  // process.
  static void SetUpTestSuite() { test::useBuiltResources(); }
  void SetUp() override {
    // A rate of 1.0 keeps each transaction, so the lists of statuses don't depend on sampling.
    // Events go to the fixture's own transport, where transactionStatuses() reads them back.
    Diagnostics::start([](DiagnosticsOptions& options) { options.tracesSampleRate = 1.0; }, diagnostics,
                       Logger("test", "Diagnostics"));
  }
  void TearDown() override {
    // Work that the windows left on the main queue runs while diagnostics are still on. With the
    // order swapped it would run after the stop, or leak into the next test.
    drainMainQueue();
    Diagnostics::stop();
  }

  // A record of a small simulated device of the test's kit (no capture without `captures`).
  ExternalDeviceRef record(const std::string& id, std::optional<DeviceModel> deviceModel = model("iPhone15,2"),
                           DeviceAvailability availability = DeviceAvailability::available, bool captures = false) {
    // The name is fixed, and the title tests rely on it. Without a capture set-up the record can't
    // make an audio renderer, so just the mute test asks for one.
    return std::make_shared<ExternalDevice>(id, "Kim's iPhone", deviceModel, availability,
                                            captures ? kit.captureSetup() : nullptr);
  }
  std::unique_ptr<DeviceWindow> window(const ExternalDeviceRef& device, int duplicateIndex = 1,
                                       const char* modelID = "iPhone15,2") {
    auto made = std::make_unique<DeviceWindow>(device, model(modelID), duplicateIndex, rig.services());
    // The unique_ptr owns the window. If closing also deleted it, the pointer would free it a
    // second time.
    made->setAttribute(Qt::WA_DeleteOnClose, false);
    return made;
  }
  // The transactions reported, by status name.
  std::vector<std::string> transactionStatuses() const {
    // Statuses come in the order the transport received the events, so a test can compare the
    // whole list. A transaction whose root has no status shows up as "none" instead of being
    // dropped.
    std::vector<std::string> statuses;
    for (const auto& event : diagnostics->events()) {
      if (event.kind == DiagnosticEventKind::transaction && event.transactionName == "Mirror started") {
        statuses.push_back(event.root && event.root->status ? spanStatusName(*event.root->status) : "none");
      }
    }
    return statuses;
  }
  std::size_t usageEvents(const std::string& variant) {
    // Usage events are found through the log, so pending metrics have to be drained first or the
    // count would come out too low.
    rig.drainMetrics();
    std::size_t count = 0;
    for (const auto& message : log.messages()) {
      // The condition adds 0 or 1 for each message. The quotes around the variant make it match as
      // a whole, so a variant that merely begins with the same words isn't counted.
      count += message.find("Usage event Help Clicked") != std::string::npos &&
               message.find("\"" + variant + "\"") != std::string::npos;
    }
    return count;
  }

  // Members are destroyed from last to first: the rig and the kit go before the log and the
  // transport, which can therefore still receive what those two report while ending.
  std::shared_ptr<CaptureTransport> diagnostics = std::make_shared<CaptureTransport>();
  LogCapture log;
  test::TestKit kit;
  test::DeviceWindowRig rig;
};

TEST_F(DeviceWindowTest, TitleAndAutosaveNameCarryTheDuplicateIndex) {
  const auto device = record("title-device");
  auto first = window(device, 1);
  auto third = window(device, 3);
  // Index 1 adds nothing to the title, while 3 adds "(3)". The autosave name carries the index in
  // both cases, so two windows of one device keep separate frames.
  EXPECT_EQ(first->windowTitle().toStdString(), "Kim's iPhone");
  EXPECT_EQ(first->windowAutosaveName(), "DeviceWindow title-device 1");
  EXPECT_EQ(third->windowTitle().toStdString(), "Kim's iPhone (3)");
  EXPECT_EQ(third->windowAutosaveName(), "DeviceWindow title-device 3");
  EXPECT_TRUE(first->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(first->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(log.contains("Creating window for external device: title-device, duplicateIndex:3"));
}

// The close task: at most one, never cancelled; only the check after the delay decides.
TEST_F(DeviceWindowTest, AnUnavailableDeviceHidesItsWindowOnceTheDelayHasPassed) {
  // One course of events: the availability when the window is made, the values set before the
  // clock moves, whether the window ends up hidden, and a log line that proves which path was
  // taken.
  struct Row {
    const char* what;
    DeviceAvailability atCreation;
    std::vector<DeviceAvailability> withinTheDelay;
    bool hiddenAfter;
    const char* line;
  };
  const std::vector<Row> rows = {
      {"unavailable while the window is made",
       DeviceAvailability::notConnected,
       {},
       true,
       "still unavailable in window"},
      {"gone, then back within the second",
       DeviceAvailability::available,
       {DeviceAvailability::notConnected, DeviceAvailability::available},
       false,
       "became available again in window"},
      {"gone twice within the second",
       DeviceAvailability::available,
       {DeviceAvailability::notConnected, DeviceAvailability::notPaired},
       true,
       "close task is already scheduled"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The log lives as long as the test, not the row, so it is emptied here to make the exact
    // counts below hold for each row alone.
    log.clear();
    const auto device = record("availability-device", model("iPhone15,2"), row.atCreation);
    auto shown = window(device);
    shown->show();
    // A device that is already unavailable gets its close task during construction, without a
    // later change of availability.
    EXPECT_EQ(shown->hasCloseTask(), row.atCreation != DeviceAvailability::available);
    for (DeviceAvailability availability : row.withinTheDelay) {
      device->setAvailability(availability);
      drainMainQueue();
    }
    // The delay is tested from both sides: at 999 ms the window must still be there, and the next
    // millisecond completes the second and lets the check decide.
    rig.clock.advance(999ms);
    drainMainQueue();
    EXPECT_TRUE(shown->isVisible()) << "not before the second";
    rig.clock.advance(1ms);
    drainMainQueue();
    EXPECT_EQ(!shown->isVisible(), row.hiddenAfter);
    EXPECT_TRUE(log.contains(row.line));
    // Exactly one task is scheduled and cleared in each row. In the third row the second
    // unavailable value finds a task waiting and adds none; in the second row the device's return
    // doesn't remove the task, which runs, finds the device available and clears itself.
    EXPECT_EQ(log.count("scheduling close task."), 1u);
    EXPECT_EQ(log.count("Cleared close task for window"), 1u);
    EXPECT_FALSE(shown->hasCloseTask());
  }
}

TEST_F(DeviceWindowTest, AnUnavailableValueAfterAFinishedCloseTaskSchedulesANewOne) {
  const auto device = record("second-task-device");
  auto shown = window(device);
  shown->show();
  // Each round hides the window, shows it again and then brings the device back. The second round
  // can schedule only if the first task was cleared when it finished. Showing the window while the
  // device is still unavailable must not schedule anything, or the count would pass two.
  for (int round = 0; round < 2; ++round) {
    device->setAvailability(DeviceAvailability::notConnected);
    drainMainQueue();
    rig.clock.advance(1s);
    drainMainQueue();
    EXPECT_FALSE(shown->isVisible());
    shown->show();
    device->setAvailability(DeviceAvailability::available);
    drainMainQueue();
  }
  EXPECT_EQ(log.count("scheduling close task."), 2u);
  EXPECT_EQ(log.count("ordering ourself out."), 2u);
}

TEST_F(DeviceWindowTest, TheMuteSettingReachesTheLiveViewBeforeItFirstShows) {
  test::SmallVirtualDevice phone(kit, "muted-device");
  // Written before the window is made, because the test is about the value the window starts with,
  // not about a later change.
  SettingsKeys().onConnectMuteDevices.write(rig.settings, true);
  const auto device = record("muted-device", model("iPhone15,2"), DeviceAvailability::available, true);
  auto shown = window(device);
  EXPECT_TRUE(shown->viewModel().isMuted());
  ASSERT_NE(shown->audioRenderer(), nullptr) << "the window holds the device's sound";
  shown->show();
  // The live view gets its renderer some time after the window is shown, so the test waits for it
  // instead of reading it at once.
  ASSERT_TRUE(test::eventually([&] { return shown->contentView()->externalDeviceView()->audioRenderer() != nullptr; }));
  EXPECT_TRUE(shown->audioRenderer()->isMuted()) << "the first renderer settings were already muted";
}

TEST_F(DeviceWindowTest, WithoutTheSoundTheWindowStillOpensAndSaysWhy) {
  // A record without a capture set-up cannot make a renderer.
  auto shown = window(record("silent-device"));
  EXPECT_EQ(shown->audioRenderer(), nullptr);
  EXPECT_TRUE(log.contains("Failed to initialize audio renderer: "));
}

// The transaction "Mirror started" ends exactly once: the first visible picture, an unexpected
// error, or the window's end, whichever comes first.
TEST_F(DeviceWindowTest, TheMirrorTransactionEndsOnceByItsFirstCause) {
  {
    // The signals are emitted by hand, so no capture is needed. The second one, and the window's
    // end when the block closes, must not add another transaction.
    auto shown = window(record("visible-device"));
    ExternalDeviceView* live = shown->contentView()->externalDeviceView();
    emit live->frameBecameVisible();  // visible
    emit live->frameBecameVisible();  // visible again after the device was locked
  }
  {
    auto shown = window(record("error-device"));
    // A real capture error goes through the same conversion as in use. The first error view ends
    // the transaction; the second view and the later visible picture change nothing, although each
    // view is logged.
    const auto error = ExternalDeviceViewError::from(
        std::make_exception_ptr(ExternalDeviceCaptureError(ExternalDeviceCaptureError::Case::cantConnectToDevice)));
    delete makeErrorView(*shown->contentView(), error);
    delete makeErrorView(*shown->contentView(), error);
    emit shown->contentView()->externalDeviceView()->frameBecameVisible();
    EXPECT_EQ(log.count("Error view: "), 2u) << "logged each time it appears";
  }
  { auto closedEarly = window(record("early-device")); }
  // One entry for each window, in the order of the blocks above: the picture, the error, and the
  // window that closed before either. A second ending anywhere would make the list longer.
  EXPECT_EQ(transactionStatuses(), (std::vector<std::string>{"ok", "internal_error", "cancelled"}));
}

TEST_F(DeviceWindowTest, FrameLinesNameTheFrameAndTheDeviceWithDashesForWhatIsUnknown) {
  // Only the record lacks a model. The window is still given iPhone15,2 to draw, which is why the
  // log names a frame but writes "-/-" for the device.
  auto shown = window(record("unknown-device", std::nullopt));
  shown->show();
  const auto frame = shown->viewModel().deviceRimlo();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(log.contains("Showing rimlo iPhone15,2/" + std::string(rawValue(frame->finish())) + " for device -/-"));
  EXPECT_TRUE(log.contains("finish:-."));
  shown->changeDeviceRimlo(model("iPhone15,2"), DeviceFinish::purple);
  EXPECT_TRUE(log.contains("Changing rimlo iPhone15,2/purple for device -/-"));
  // After a change the live view and the view model must hold the same frame, or the picture would
  // be fitted to the old one.
  EXPECT_EQ(shown->contentView()->externalDeviceView()->deviceRimlo(), shown->viewModel().deviceRimlo());
}

TEST_F(DeviceWindowTest, AFrameChangeKeepsALandscapeWindowLandscape) {
  auto shown = window(record("landscape-device"));
  // Without a duration the turn takes effect within the call, so the ratio can be read without
  // moving the clock.
  shown->animateRotation(DeviceOrientation::landscape, std::nullopt);
  ASSERT_GT(shown->contentAspectRatio().width(), shown->contentAspectRatio().height());
  shown->changeDeviceRimlo(model("iPhone15,2"), DeviceFinish::purple);
  EXPECT_GT(shown->contentAspectRatio().width(), shown->contentAspectRatio().height());
}

// Only the Apple TV has a hint of its own. The other families share the cable hint but are named
// in the camera text, and an unknown id is treated as an iPhone.
TEST_F(DeviceWindowTest, HintAndErrorTextsFollowTheFamilyAndTheError) {
  struct Row {
    const char* modelID;
    const char* hint;
    const char* cameraEnding;
  };
  const std::vector<Row> rows = {
      {"AppleTV11,1", "Make sure the Apple TV is awake and not showing DRM content.", "the Apple TV."},
      {"iPhone15,2", "Try reconnecting the cable.", "the iPhone."},
      {"iPad13,4", "Try reconnecting the cable.", "the iPad."},
      {"RealityDevice14,1", "Try reconnecting the cable.", "the Vision Pro."},
      {"Unheard99,9", "Try reconnecting the cable.", "the iPhone."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.modelID);
    EXPECT_EQ(notWorkingHintText(model(row.modelID)).toStdString(), row.hint);
    const std::string camera = cameraPermissionText(model(row.modelID)).toStdString();
    // Searching backwards from position 0 can match only at the start, so this checks for a
    // prefix.
    EXPECT_EQ(camera.rfind("Grant camera access in Settings to allow Rimlo\nto capture the screen of ", 0), 0u);
    EXPECT_TRUE(camera.ends_with(row.cameraEnding)) << camera;
  }
  ExternalDeviceViewError error;
  // The title "Cannot Record" is shown as "Cannot Mirror", with the reason on a second line. An
  // empty reason must leave no trailing line break. The capture error further down keeps its own
  // title.
  error.localizedDescription = "Cannot Record";
  error.failureReason = "The disk is full.";
  EXPECT_EQ(unexpectedErrorText(error).toStdString(), "Cannot Mirror\nThe disk is full.");
  error.failureReason.clear();
  EXPECT_EQ(unexpectedErrorText(error).toStdString(), "Cannot Mirror");
  const auto capture = ExternalDeviceViewError::from(
      std::make_exception_ptr(ExternalDeviceCaptureError(ExternalDeviceCaptureError::Case::cantConnectToDevice)));
  EXPECT_EQ(unexpectedErrorText(capture).toStdString(), "Cannot capture external device.\nCan't connect to device.");
}

TEST_F(DeviceWindowTest, TheCameraErrorShowsItsHelpLinkAfterFiveSecondsAndNeitherReportsNorEnds) {
  auto shown = window(record("camera-device", model("iPad13,4")));
  DeviceWindowView& view = *shown->contentView();
  ExternalDeviceViewError refused;
  refused.kind = ExternalDeviceViewError::Kind::cameraPermission;
  std::unique_ptr<QWidget> errorView(makeErrorView(view, refused));
  EXPECT_EQ(errorView->findChild<QLabel*>("errorTitle")->text().toStdString(), "Camera not authorized");
  ASSERT_NE(errorView->findChild<QPushButton*>("openSettings"), nullptr);
  EXPECT_EQ(view.showHelpButton(), 0);
  // The help link's five seconds are split into 4999 ms and 1 ms, so showing it too early fails as
  // surely as showing it too late.
  rig.clock.advance(4999ms);
  drainMainQueue();
  EXPECT_EQ(view.showHelpButton(), 0);
  rig.clock.advance(1ms);
  drainMainQueue();
  EXPECT_EQ(view.showHelpButton(), 1);

  // Shown anew: hidden again, for another five seconds.
  std::unique_ptr<QWidget> again(makeErrorView(view, refused));
  EXPECT_EQ(view.showHelpButton(), 0);

  errorView->findChild<QPushButton*>("openSettings")->click();
  EXPECT_EQ(rig.desktop.cameraPrivacySettingsOpened(), 1);
  errorView->findChild<QPushButton*>("notWorkingHelpLink")->click();
  EXPECT_EQ(usageEvents("Device Window Not Authorized Error"), 1u);
  EXPECT_EQ(rig.desktop.openedUrls().back(), rig.links.cameraPermissionHelpURL());
  EXPECT_FALSE(log.contains("Error view: "));
  // Ending the window here proves that the camera error left the transaction open: its status is
  // "cancelled", from the window's end, not an error status.
  shown.reset();
  EXPECT_EQ(transactionStatuses(), std::vector<std::string>{"cancelled"});

  // A desktop without camera settings: no button, the link remains.
  rig.desktop.cameraPrivacySettingsAvailable = false;
  auto other = window(record("camera-device-2"));
  std::unique_ptr<QWidget> plain(makeErrorView(*other->contentView(), refused));
  EXPECT_EQ(plain->findChild<QPushButton*>("openSettings"), nullptr);
  EXPECT_NE(plain->findChild<QPushButton*>("notWorkingHelpLink"), nullptr);
}

TEST_F(DeviceWindowTest, EachHelpButtonCountsItsVariant) {
  auto shown = window(record("help-device"));
  DeviceWindowView& view = *shown->contentView();
  std::unique_ptr<QWidget> hint(makeNotWorkingHint(view));
  // The button is pressed twice to show that each click counts, not each view. With the error's
  // one click that makes three opened pages, 2 + 1.
  hint->findChild<QPushButton*>("openHelpPage")->click();
  hint->findChild<QPushButton*>("openHelpPage")->click();
  ExternalDeviceViewError other;
  other.localizedDescription = "Something broke";
  std::unique_ptr<QWidget> error(makeErrorView(view, other));
  error->findChild<QPushButton*>("openHelpPage")->click();
  EXPECT_EQ(usageEvents("Device Window Not Working Hint"), 2u);
  EXPECT_EQ(usageEvents("Device Window Unexpected Error"), 1u);
  EXPECT_EQ(rig.desktop.openedUrls().size(), 3u);
  EXPECT_EQ(rig.desktop.openedUrls().front(), rig.links.connectDeviceHelpURL());
}

TEST_F(DeviceWindowTest, ATimedTurnHoldsASquareThenTheTargetThenTheFlagsComeBack) {
  auto shown = window(record("rotation-device"));
  // The centre is (295, -578). The square takes the longer side, 844, and so starts at x = 295 -
  // 422 = -127. The final 844 by 390 frame keeps that x and has y = -578 - 195 = -773. Holding the
  // centre at each stage keeps the window from jumping.
  shown->setFrame(QRectF(100, -1000, 390, 844));
  const QPointF centre = shown->frame().center();
  shown->animateRotation(DeviceOrientation::landscape, 0.4);
  EXPECT_EQ(shown->frame().size(), QSizeF(844, 844));
  EXPECT_EQ(shown->frame().center(), centre);
  EXPECT_TRUE(shown->isRotating());
  EXPECT_FALSE(shown->hasShadow());
  rig.clock.advance(399ms);
  drainMainQueue();
  EXPECT_EQ(shown->frame().size(), QSizeF(844, 844));
  rig.clock.advance(1ms);
  drainMainQueue();
  EXPECT_EQ(shown->frame().size(), QSizeF(844, 390));
  EXPECT_EQ(shown->contentAspectRatio(), QSizeF(844, 390));
  EXPECT_TRUE(shown->isRotating());
  // The target frame is set at 400 ms, but the rotating state and the missing shadow last a little
  // longer. 17 ms is just over one frame at 60 Hz.
  rig.clock.advance(17ms);
  drainMainQueue();
  EXPECT_FALSE(shown->isRotating());
  EXPECT_TRUE(shown->hasShadow());
  EXPECT_EQ(shown->frame().center(), centre);
}

TEST_F(DeviceWindowTest, ADuplicateTakesTheNextIndexAndSpringsOneHundredPointsRight) {
  const auto device = record("duplicate-device");
  auto first = window(device, 1);
  // Kept open so that index 3 is in use. The duplicate must take 4, one past the highest, and not
  // fill the gap at 2.
  auto third = window(device, 3);
  first->setFrame(QRectF(200, -900, 300, 600));
  DeviceWindow* duplicate = nullptr;
  QObject::connect(first.get(), &DeviceWindow::duplicateOpened, [&](DeviceWindow* made) { duplicate = made; });
  first->duplicate();
  ASSERT_NE(duplicate, nullptr);
  std::unique_ptr<DeviceWindow> owned(duplicate);
  EXPECT_EQ(duplicate->duplicateIndex(), 4);
  EXPECT_EQ(duplicate->windowTitle().toStdString(), "Kim's iPhone (4)");
  EXPECT_TRUE(duplicate->isVisible());
  EXPECT_EQ(duplicate->frame(), first->frame()) << "it starts over the duplicated window";
  ASSERT_NE(duplicate->duplicateAnimation(), nullptr);
  // The animation is moved by its own time, not by the rig's clock. The path is a half circle 100
  // wide, so its radius is 50: halfway the window is at 200 + 50 = 250 and -900 + 50 = -850. A
  // larger y is higher on the screen here.
  duplicate->duplicateAnimation()->setCurrentTime(165);
  EXPECT_EQ(duplicate->frame().topLeft(), QPointF(250, -850)) << "halfway: over the top of the half circle";
  duplicate->duplicateAnimation()->setCurrentTime(330);
  EXPECT_EQ(duplicate->frame(), QRectF(300, -900, 300, 600));
  EXPECT_EQ(first->frame(), QRectF(200, -900, 300, 600));
  EXPECT_FALSE(rig.activation.isOpeningWindow());
  EXPECT_EQ(rig.activation.policy(), ActivationPolicy::Policy::regular);
}

TEST_F(DeviceWindowTest, TheFrameIsSavedUnderItsNameAndAnotherWindowCannotTakeTheName) {
  const auto device = record("saved-device");
  {
    auto shown = window(device);
    shown->setFrame(QRectF(120, -800, 600, 300));
    // Saving waits for a delay after the frame changes, so without this step nothing would be
    // stored for the restored window to find.
    rig.clock.advance(rig.timings.frameSaveDelay);
    drainMainQueue();
    // While the first window is open it holds the name, so the twin is refused and keeps an empty
    // one. Both windows end with this block, which frees the name for the restored window.
    auto twin = window(device);  // the same index: the same name
    EXPECT_TRUE(log.contains("Cannot set frame AutosaveName to: DeviceWindow saved-device 1"));
    EXPECT_TRUE(twin->frameAutosaveName().empty());
  }
  auto restored = window(device);
  // The saved landscape frame keeps its place and width with the default size's proportions.
  const QSizeF defaultSize = restored->updateDeviceRimlo(model("iPhone15,2"), std::nullopt).first;
  EXPECT_EQ(restored->frame().x(), 120);
  EXPECT_EQ(restored->frame().width(), 600);
  // The default size is upright and the saved frame is landscape, so the sides swap roles. If the
  // default were 300 by 650, a width of 600 would give 600 / 650 * 300 = 276.9, rounded up to 277.
  EXPECT_EQ(restored->frame().height(), std::ceil(600 / defaultSize.height() * defaultSize.width()));
  EXPECT_TRUE(log.contains("Restored window: DeviceWindow saved-device 1"));
}

TEST_F(DeviceWindowTest, ADragOfTheRightEdgeKeepsTheRatioAndAnInteriorDragMoves) {
  auto shown = window(record("drag-device"));
  shown->setFrame(QRectF(100, -700, 200, 400));
  shown->setContentAspectRatio(QSizeF(1, 2));
  // The pointer moves 40 to the right in all, so the width becomes 240 and the ratio makes the
  // height 480. The left edge stays at 100, and the extra 80 of height is shared above and below,
  // which moves y from -700 to -740. The pointer's vertical movement is ignored.
  shown->beginDrag(DeviceWindow::ResizeEdge::right, QPoint(300, 500), Qt::NoModifier);
  shown->dragTo(QPoint(320, 480));
  shown->dragTo(QPoint(340, 500));
  shown->endDrag();
  EXPECT_EQ(shown->frame(), QRectF(100, -740, 240, 480));
  // With Shift both sides move: 20 to the left takes 40 off the width, 240 to 200, and the height
  // follows to 400. The frame is then at (120, -700).
  shown->beginDrag(DeviceWindow::ResizeEdge::right, QPoint(340, 500), Qt::ShiftModifier);
  shown->dragTo(QPoint(320, 500));
  shown->endDrag();
  EXPECT_EQ(shown->frame().center(), QRectF(100, -740, 240, 480).center()) << "Shift grows about the centre";
  EXPECT_EQ(shown->frame().size(), QSizeF(200, 400));
  // Pointer positions count downwards but frames count upwards. Moving by (30, -10) therefore
  // takes the frame from (120, -700) to (150, -690).
  shown->beginDrag(DeviceWindow::ResizeEdge::interior, QPoint(200, 200), Qt::NoModifier);
  shown->dragTo(QPoint(230, 190));
  EXPECT_EQ(shown->frame().topLeft(), QPointF(150, -690));
}

TEST_F(DeviceWindowTest, TheContextMenuHasTheWindowsCommands) {
  auto shown = window(record("menu-device"));
  std::unique_ptr<QMenu> menu(shown->makeContextMenu(nullptr));
  QStringList titles;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) titles << action->text();
  }
  EXPECT_EQ(titles, (QStringList{"Duplicate Window", "Physical Size", "Point Accurate", "Pixel Accurate", "Fit Screen",
                                 "Close Window"}));
  // Actions are looked up by name as strings, so the compiler can't notice a misspelt or renamed
  // one; this check does.
  for (const char* action :
       {"duplicate", "zoomPhysicalSize", "zoomPointAccurate", "zoomPixelAccurate", "zoomFitScreen"}) {
    EXPECT_TRUE(ActionRouter::responds(shown.get(), action)) << action;
  }
  shown->zoomPointAccurate();
  const QSizeF pointAccurate = shown->frame().size();
  const QSizeF base = shown->zoomBaseSize();
  // This model has three pixels to a point, so point accurate size is a third of the base size.
  // The tolerance of 1 leaves room for rounding to whole sizes.
  EXPECT_NEAR(pointAccurate.width(), base.width() / 3, 1);
  EXPECT_NEAR(pointAccurate.height(), base.height() / 3, 1);
}

TEST_F(DeviceWindowTest, TheHostingViewsDefaultCallbacksOnlyLog) {
  TrackingHostingView view(new QWidget());
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  // sendEvent delivers before it returns, so the log can be checked without draining the queue.
  QApplication::sendEvent(&view, &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&view, &leave);
  EXPECT_TRUE(log.contains("onEntered not set", "TrackingHostingView"));
  EXPECT_TRUE(log.contains("onExited not set", "TrackingHostingView"));
  int entered = 0;
  // Once a callback is set, it is called once for each enter event.
  view.onEntered = [&] { ++entered; };
  QApplication::sendEvent(&view, &enter);
  EXPECT_EQ(entered, 1);
}

}  // namespace
}  // namespace rimlo
