/*
 * Checks when a device window's toolbar panel shows, where it stands, how it looks and what its
 * actions do to the window. The first tests pass plain values to the functions in toolbarpanel and
 * need no window. The others build a DeviceWindow on a rig with a simulated clock, settings,
 * desktop appearance, system volume and alerts, then drive its panel through hover calls, settings
 * or toolbar items. Hover and flash times run on the rig's clock, so a test has to advance it and
 * then drain the main queue before it looks at the result.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMenu>
#include <QToolButton>
#include <QWindow>

#include "Rimlo/interface/TrackingHostingView.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/windows/DeviceToolbarPanel.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowGeometry.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using platform::OutputVolume;
using platform::SystemVolumeError;
using platform::VirtualSystemVolume;

// An id that is not known still gives a model, through DeviceModel::unknown, so callers have no
// optional to unwrap.
DeviceModel model(const char* id) {
  return DeviceModel::fromID(id).value_or(DeviceModel::unknown(id));
}

// --- The pure rules

TEST(DeviceToolbarPanelRules, PlacementAboveUnlessTheTopEdgesMiddleIsOffTheVisibleFrame) {
  // A visible frame 1000 x 800 from (0, 40) (bottom-left origin): its top edge is at y = 840.
  const QRectF visible(0, 40, 1000, 800);
  struct Row {
    const char* what;
    QRectF window;
    bool above;
  };
  // The point tested lies 62 (52 of panel plus a gap of 10) above the middle of the window's top
  // edge. With y = 277 it is at 277 + 500 + 62 = 839, inside; with 278 it is at 840, on the edge,
  // which counts as outside. Across, x = 850 puts the middle at 1000, outside, while x = -150 puts
  // it at 0, inside: the left edge belongs to the frame, the right one does not.
  const std::vector<Row> rows = {
      {"low on the screen", {100, 100, 300, 500}, true},
      {"top 63 below the visible top", {100, 277, 300, 500}, true},
      {"top exactly 62 below", {100, 278, 300, 500}, false},
      {"top 61 below", {100, 279, 300, 500}, false},
      {"half off the left side, middle inside", {-100, 100, 300, 500}, true},
      {"middle off the right side", {900, 100, 300, 500}, false},
      {"middle exactly on the right edge", {850, 100, 300, 500}, false},
      {"middle exactly on the left edge", {-150, 100, 300, 500}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const QRectF frame = toolbarpanel::toolbarFrame(row.window, visible);
    EXPECT_EQ(frame.x(), row.window.x());
    EXPECT_EQ(frame.width(), row.window.width());
    EXPECT_EQ(frame.height(), 52);
    // Here y grows upwards, so the panel above starts 10 over the window's top. Below, its own
    // height counts too: 52 + 10 = 62 under the window's origin.
    const double expectedY = row.above ? row.window.y() + row.window.height() + 10 : row.window.y() - 62;
    EXPECT_EQ(frame.y(), expectedY);
  }
  // On no screen: above, untested.
  EXPECT_EQ(toolbarpanel::toolbarFrame({0, 900, 100, 100}, std::nullopt), QRectF(0, 1010, 100, 52));
  // Twice the 62 of panel and gap; fitting a window into the visible frame takes the same 124 off
  // the height.
  EXPECT_EQ(DeviceToolbarPanel::kVerticalReserve, 124);
}

TEST(DeviceToolbarPanelRules, VisibilityRule) {
  using Inputs = toolbarpanel::VisibilityInputs;
  struct Row {
    const char* what;
    Inputs inputs;
    bool visible;
  };
  // A row names just the inputs that differ from the defaults, which are enabled and auto-hiding.
  // Rotating or being switched off wins over everything else, then missing auto-hide shows the
  // panel, and after that one hover or the flash is enough. Designated initialisers must stay in
  // the order the struct declares its fields.
  const std::vector<Row> rows = {
      {"nothing holds it", {}, false},
      {"hovered", {.isDeviceWindowHoveringDelayed = true}, true},
      {"panel hovered", {.isToolbarPanelHoveringDelayed = true}, true},
      {"flashing", {.isInInitialFlash = true}, true},
      {"rotating while hovered and flashing",
       {.isRotating = true, .isInInitialFlash = true, .isDeviceWindowHoveringDelayed = true},
       false},
      {"switched off while hovered", {.toolbarEnabled = false, .isDeviceWindowHoveringDelayed = true}, false},
      {"no auto-hide", {.toolbarAutoHide = false}, true},
      {"no auto-hide, switched off", {.toolbarEnabled = false, .toolbarAutoHide = false}, false},
      {"no auto-hide, rotating", {.isRotating = true, .toolbarAutoHide = false}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(toolbarpanel::isToolbarVisible(row.inputs), row.visible) << row.what;
}

TEST(DeviceToolbarPanelRules, LightLookOnlyOverAWhiteFrontOnALightDesktop) {
  test::useBuiltResources();
  const DeviceModel phone = model("iPhone15,2");
  std::optional<DeviceRimlo> white, black;
  // Takes the first white and the first black front found among all models, since a finish may
  // have no frame and makePreferring then returns nothing.
  for (const auto& candidate : DeviceModel::all()) {
    for (DeviceFinish finish : candidate.finishes()) {
      const auto frame = DeviceRimlo::makePreferring(candidate, finish);
      if (!frame) continue;
      if (frame->frontColor() == DeviceRimlo::FrontColor::white && !white) white = frame;
      if (frame->frontColor() == DeviceRimlo::FrontColor::black && !black) black = frame;
    }
  }
  // Has to stop here when one is missing: an empty optional would give the same false as a black
  // front, and the checks below would pass without testing it.
  ASSERT_TRUE(white && black);
  EXPECT_TRUE(toolbarpanel::isLightLook(white, true));
  EXPECT_FALSE(toolbarpanel::isLightLook(white, false));
  EXPECT_FALSE(toolbarpanel::isLightLook(black, true));
  EXPECT_FALSE(toolbarpanel::isLightLook(black, false));
  EXPECT_FALSE(toolbarpanel::isLightLook(std::nullopt, true));
}

TEST(DeviceToolbarPanelRules, TooQuietCountsInTheServersSteps) {
  struct Row {
    OutputVolume volume;
    bool muted;
    bool tooQuiet;
  };
  // The limit is counted in whole steps: 0.15 x 65536 = 9830.4, so 9830 steps are enough and 9829
  // are not. Comparing the fraction 0.149994 with 0.15 would wrongly warn at the desktop's own 15
  // %. Muted counts as too quiet at any level shown, even at 1.0.
  const std::vector<Row> rows = {
      {OutputVolume::fromScalar(0.15), false, false},
      {OutputVolume::fromScalar(0.149), false, true},
      // The desktop's "15 %" is 9830 of 65536 steps, 0.149994: still 15 %.
      {{9830, 65536}, false, false},
      {{9829, 65536}, false, true},
      {{9175, 65536}, false, true},  // 14 %
      {OutputVolume::fromScalar(0.0), false, true},
      {OutputVolume::fromScalar(1.0), true, true},
      {OutputVolume::fromScalar(1.5), false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(toolbarpanel::isTooQuiet(row.volume, row.muted), row.tooQuiet) << row.volume.steps << " " << row.muted;
  }
}

// --- A device window with its panel

class DeviceToolbarPanelTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the fixture, because the windows look up their frames in
  // these resources.
  static void SetUpTestSuite() { test::useBuiltResources(); }
  void SetUp() override {
    // Events go to the capturing transport, where a test can read back what was reported.
    Diagnostics::start([](DiagnosticsOptions&) {}, diagnostics, Logger("test", "Diagnostics"));
    // A known scheme to start from; the appearance test sets its own for each row.
    rig.appearance.setScheme(DesktopAppearance::Scheme::dark);
    // The tests tell the panel where the pointer is; the real one stays off every window.
    QCursor::setPos(5000, 5000);
  }
  // Windows local to a test are gone by now. Work still queued runs here, while diagnostics are on
  // and the rig exists; stopping first would let it run without them.
  void TearDown() override {
    drainMainQueue();
    Diagnostics::stop();
  }

  // The id is the same in each call and goes into the settings keys, so windows made for it with
  // the same index share saved state. Passing std::nullopt gives a device whose model was not
  // detected.
  ExternalDeviceRef record(std::optional<DeviceModel> detected = model("iPhone15,2")) {
    return std::make_shared<ExternalDevice>("toolbar-device", "Kim's iPhone", detected, DeviceAvailability::available);
  }
  std::unique_ptr<DeviceWindow> window(const ExternalDeviceRef& device, int index = 1) {
    auto made = std::make_unique<DeviceWindow>(device, model("iPhone15,2"), index, rig.services());
    // The unique_ptr owns the window. Deleting itself on close would leave that pointer dangling,
    // and the tests still look at the window after closing it.
    made->setAttribute(Qt::WA_DeleteOnClose, false);
    return made;
  }
  // Shows the window and lets the first flash run out.
  void showSettled(DeviceWindow& shown) {
    shown.show();
    drainMainQueue();
    // 3.1 s is just longer than the 3.0 s flash. The queue is drained before, so that work queued
    // by showing runs at the old time, and after, for what the elapsed timers queue.
    rig.clock.advance(3100ms);
    drainMainQueue();
  }
  // No real time passes: timers that fall due run on the rig's clock, and draining then delivers
  // what they queued.
  void advance(std::chrono::milliseconds by) {
    rig.clock.advance(by);
    drainMainQueue();
  }
  // The panel's action for `identifier` in its toolbar, triggered as a click would.
  static void trigger(DeviceToolbarPanel& panel, const std::string& identifier) {
    const ToolbarItem* item = panel.toolbarMenu().toolbarCoordinator()->item(identifier);
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_NE(item, nullptr) << identifier;
    item->command->trigger();
  }
  // Finishes sit in a submenu of the toolbar menu. Returns nullptr when none of the submenus lists
  // the finish.
  QAction* finishAction(DeviceToolbarPanel& panel, DeviceFinish finish) {
    for (QAction* action : panel.toolbarMenu().nsMenu().actions()) {
      if (action->menu() == nullptr) continue;
      for (QAction* inner : action->menu()->actions()) {
        // The type is compared first because value() on data of another type gives a default
        // DeviceFinish, which could equal the one looked for.
        if (inner->data().metaType() == QMetaType::fromType<DeviceFinish>() &&
            inner->data().value<DeviceFinish>() == finish)
          return inner;
      }
    }
    return nullptr;
  }

  std::shared_ptr<CaptureTransport> diagnostics = std::make_shared<CaptureTransport>();
  LogCapture log;
  // Declared last and so destroyed first, while the log capture and the transport still exist.
  // Windows made by one test share its settings, clock and desktop.
  test::DeviceWindowRig rig;
};

// The steps use one panel, and each starts from the state the step before left. The rotation step
// ends with the hover still on, which the settings step needs.
TEST_F(DeviceToolbarPanelTest, HoverFlashRotationAndSettingsDecideWhetherItShows) {
  auto shown = window(record());
  DeviceToolbarPanel& panel = *shown->toolbarPanel();
  EXPECT_TRUE(panel.windowFlags() & Qt::Tool);
  EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(panel.parentWidget(), shown.get()) << "transient for its window";
  showSettled(*shown);
  EXPECT_FALSE(panel.isVisible());

  // The pointer comes and goes; back within the grace time, it stays.
  panel.deviceWindowHoverBegan();
  EXPECT_TRUE(panel.isVisible());
  panel.deviceWindowHoverEnded();
  // 300 + 400 = 700 ms after the pointer left, more than the 500 ms of grace, yet the panel is
  // still there: coming back cancels the pending end of the hover.
  advance(300ms);
  panel.deviceWindowHoverBegan();
  advance(400ms);
  EXPECT_TRUE(panel.isVisible()) << "came back in time";
  panel.deviceWindowHoverEnded();
  // 499 ms and then 2 ms more bracket the 500 ms limit from both sides.
  advance(499ms);
  EXPECT_TRUE(panel.isVisible());
  advance(2ms);
  EXPECT_FALSE(panel.isVisible()) << "hidden 0.5 s after the pointer left";

  // From the window onto the panel: the panel's own hover holds it.
  panel.deviceWindowHoverBegan();
  panel.deviceWindowHoverEnded();
  panel.toolbarPanelHoverChanged(true);
  // By 600 ms the window's own hover has run out, so the panel's hover alone keeps it visible.
  // Leaving the panel has the same grace time.
  advance(600ms);
  EXPECT_TRUE(panel.isVisible());
  panel.toolbarPanelHoverChanged(false);
  advance(600ms);
  EXPECT_FALSE(panel.isVisible());

  // A flash shows it 3.0 s; a second flash starts the time again.
  panel.flashToolbar();
  advance(2000ms);
  panel.flashToolbar();
  // 4.0 s after the first flash but 2.0 s after the second. Another 1.1 s makes 3.1 s, and the
  // restarted flash is over.
  advance(2000ms);
  EXPECT_TRUE(panel.isVisible());
  advance(1100ms);
  EXPECT_FALSE(panel.isVisible());

  // Rotating hides it even while hovered; it comes back after.
  panel.deviceWindowHoverBegan();
  panel.setRotating(true);
  EXPECT_FALSE(panel.isVisible());
  // No new hover call is needed: the hover was remembered while the rotation overruled it.
  panel.setRotating(false);
  EXPECT_TRUE(panel.isVisible());

  // "toolbarEnabled" off hides it while hovered, on again flashes it; no auto-hide keeps it.
  SettingsKeys keys;
  keys.toolbarEnabled.write(rig.settings, false);
  drainMainQueue();
  EXPECT_FALSE(panel.isVisible()) << "the first explicit Hide Toolbar hides it";
  // The hover ends and its grace time runs out while the toolbar is off, so what shows the panel
  // after switching on can only be the flash.
  panel.deviceWindowHoverEnded();
  advance(600ms);
  keys.toolbarEnabled.write(rig.settings, true);
  drainMainQueue();
  EXPECT_TRUE(panel.isInInitialFlash());
  EXPECT_TRUE(panel.isVisible());
  advance(3100ms);
  EXPECT_FALSE(panel.isVisible());
  keys.toolbarAutoHide.write(rig.settings, false);
  drainMainQueue();
  EXPECT_TRUE(panel.isVisible());
  panel.deviceWindowHoverEnded();
  // Twice the grace time.
  advance(1000ms);
  EXPECT_TRUE(panel.isVisible()) << "no auto-hide: hover changes nothing";
}

TEST_F(DeviceToolbarPanelTest, WithoutAutoHideItShowsRightAwayAndTheHostingViewTellsItOfThePointer) {
  // Written before the window exists, so the panel has to take the setting up when it is made, not
  // from a later change.
  SettingsKeys().toolbarAutoHide.write(rig.settings, false);
  auto shown = window(record());
  shown->show();
  drainMainQueue();
  EXPECT_TRUE(shown->toolbarPanel()->isVisible());

  SettingsKeys().toolbarAutoHide.write(rig.settings, true);
  drainMainQueue();
  // Long enough for a flash that may still be running to end, so the hover below is what shows the
  // panel.
  advance(3100ms);
  EXPECT_FALSE(shown->toolbarPanel()->isVisible());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // sendEvent delivers at once, and the panel shows with no draining. Leaving takes the usual 0.5
  // s, hence the advance before the last check.
  QApplication::sendEvent(shown->hostingView(), &enter);
  EXPECT_TRUE(shown->toolbarPanel()->isVisible());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(shown->hostingView(), &leave);
  advance(600ms);
  EXPECT_FALSE(shown->toolbarPanel()->isVisible());
}

TEST_F(DeviceToolbarPanelTest, FollowsItsWindowAlsoWhileHiddenAndGoesBelowAtTheTop) {
  auto shown = window(record());
  showSettled(*shown);
  DeviceToolbarPanel& panel = *shown->toolbarPanel();
  ASSERT_FALSE(panel.isVisible());
  const QRect available = panel.screen()->availableGeometry();
  // Two places, so that the second shows the panel following a move. These are Qt coordinates with
  // y growing downwards, so above means y - 62.
  for (QPoint place : {QPoint(200, 300), QPoint(260, 340)}) {
    shown->move(place);
    const QRect window = shown->geometry();
    EXPECT_EQ(panel.geometry(), QRect(window.x(), window.y() - 62, window.width(), 52)) << "above, while hidden";
  }
  shown->resize(shown->width() + 20, shown->height() + 40);
  // A panel is as wide as its window and keeps its height of 52, whatever the window's height.
  EXPECT_EQ(panel.geometry().width(), shown->width());
  // At the top of the screen: below.
  shown->move(available.x() + 100, available.y() + 20);
  const QRect top = shown->geometry();
  // QRect::bottom() is y + height - 1; the 1 brings it to the real edge and the 10 is the gap.
  EXPECT_EQ(panel.geometry(), QRect(top.x(), top.bottom() + 1 + 10, top.width(), 52));
}

TEST_F(DeviceToolbarPanelTest, TitleAndSubtitleFollowTheWindowAndTheMenu) {
  auto device = record();
  // Gives the device a finish, which the subtitle names along with the model.
  device->setColorInfo(DeviceColorInfo{std::nullopt, "4"});
  auto shown = window(device, 2);
  drainMainQueue();
  DeviceToolbarPanel& panel = *shown->toolbarPanel();
  EXPECT_EQ(panel.title().toStdString(), "Kim's iPhone (2)");
  EXPECT_EQ(panel.subtitle().toStdString(), displayTitle(model("iPhone15,2"), device->finish()));
  // An action the window does not handle itself goes on to the panel along this chain.
  EXPECT_EQ(shown->nextResponder(), &panel);
  // Where no panel can be shown, the toolbar menu heads the window's context menu.
  std::unique_ptr<QMenu> plain(shown->makeContextMenu(nullptr));
  EXPECT_EQ(plain->actions().at(0)->text().toStdString(), "Duplicate Window");
  std::unique_ptr<QMenu> context(shown->makeContextMenu(nullptr, true));
  // Has to be an ASSERT, as at() must not be called past the end of the list.
  ASSERT_GE(context->actions().size(), 3);
  EXPECT_EQ(context->actions().at(0)->text().toStdString(), "Rimlo");
  EXPECT_EQ(context->actions().at(1)->text().toStdString(), "Mute");
  EXPECT_EQ(context->actions().at(2)->text().toStdString(), "Pin on top");
}

TEST_F(DeviceToolbarPanelTest, AppearanceFollowsTheFrontAndTheDesktop) {
  const DeviceModel phone = model("iPhone15,2");
  std::optional<DeviceFinish> whiteFront, blackFront;
  // Keeps the last finish found for each front. The phone must have a black one; a white one is
  // optional, and its rows are added below only when it exists.
  for (DeviceFinish finish : phone.finishes()) {
    const auto frame = DeviceRimlo::makePreferring(phone, finish);
    if (!frame) continue;
    (frame->frontColor() == DeviceRimlo::FrontColor::white ? whiteFront : blackFront) = finish;
  }
  ASSERT_TRUE(blackFront.has_value());
  auto shown = window(record());
  DeviceToolbarPanel& panel = *shown->toolbarPanel();
  struct Row {
    DeviceFinish finish;
    DesktopAppearance::Scheme scheme;
    bool light;
  };
  std::vector<Row> rows = {{*blackFront, DesktopAppearance::Scheme::light, false},
                           {*blackFront, DesktopAppearance::Scheme::dark, false}};
  if (whiteFront) {
    rows.push_back({*whiteFront, DesktopAppearance::Scheme::light, true});
    rows.push_back({*whiteFront, DesktopAppearance::Scheme::dark, false});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.finish)) +
                 (row.scheme == DesktopAppearance::Scheme::light ? " light" : " dark"));
    // Picks the finish through the panel when the pull-down lists it. If the frame has not changed
    // to it, the window is told directly, so the row is tested in either case.
    panel.selectFinish(finishAction(panel, row.finish) != nullptr ? finishAction(panel, row.finish) : nullptr);
    if (shown->viewModel().deviceRimlo()->finish() != row.finish) {
      shown->changeDeviceRimlo(phone, row.finish);
    }
    rig.appearance.setScheme(row.scheme);
    EXPECT_EQ(panel.isLightLook(), row.light);
    EXPECT_EQ(panel.toolbarMenu().lightLook(), row.light);
    // Lightness runs from 0 to 255, so above 127 is the bright half. The panel's palette has to
    // agree with the look its toolbar menu reports.
    EXPECT_EQ(panel.palette().color(QPalette::Window).lightness() > 127, row.light);
  }
}

TEST_F(DeviceToolbarPanelTest, PinningKeepsBothWindowsOnTopAndOutOfTheCount) {
  auto device = record();
  auto shown = window(device);
  showSettled(*shown);
  DeviceToolbarPanel& panel = *shown->toolbarPanel();
  // Reads the flag from the native QWindow, as that is what the window manager is told. A widget
  // without one counts as not on top.
  auto flags = [](QWidget& widget) {
    return widget.windowHandle() != nullptr && widget.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
  };
  // winId() makes the native window if there is none yet, so both ids exist before pinning and can
  // be compared after it.
  const WId windowBefore = shown->winId();
  const WId panelBefore = panel.winId();
  trigger(panel, "DevicePin");
  EXPECT_TRUE(panel.toolbarMenu().isPinned());
  EXPECT_TRUE(flags(panel));
  EXPECT_TRUE(flags(*shown));
  EXPECT_EQ(shown->winId(), windowBefore) << "no native window made again";
  EXPECT_EQ(panel.winId(), panelBefore);
  EXPECT_FALSE(ActivationPolicy::isOrdinaryVisibleWindow(*shown)) << "pinned windows are not counted";
  EXPECT_EQ(panel.property(ActivationPolicy::kWindowLevelProperty).toInt(), ActivationPolicy::kPopUpMenuLevel);
  EXPECT_TRUE(log.contains("Updated Pinning to true"));
  // The item's text changes by way of the queue, unlike the flags checked above.
  drainMainQueue();
  EXPECT_EQ(panel.toolbarMenu().toolbarCoordinator()->item("DevicePin")->command->text().toStdString(), "Unpin");

  // A window made again for the same name (a relaunch) comes back pinned.
  shown.reset();
  auto again = window(device);
  again->show();
  drainMainQueue();
  EXPECT_TRUE(flags(*again));
  EXPECT_TRUE(flags(*again->toolbarPanel()));

  trigger(*again->toolbarPanel(), "DevicePin");
  EXPECT_FALSE(flags(*again));
  EXPECT_FALSE(flags(*again->toolbarPanel()));
  EXPECT_TRUE(ActivationPolicy::isOrdinaryVisibleWindow(*again));
  EXPECT_TRUE(log.contains("Updated Pinning to false"));
}

TEST_F(DeviceToolbarPanelTest, CloseMinimiseAndRestoreActOnTheDeviceWindow) {
  auto shown = window(record());
  showSettled(*shown);
  DeviceToolbarPanel& panel = *shown->toolbarPanel();
  // After settling the panel is hidden. The hover is never ended, so minimising has to hide the
  // panel in spite of it.
  panel.deviceWindowHoverBegan();
  ASSERT_TRUE(panel.isVisible());

  // Both buttons are found by object name; findChild returns null if a name changes.
  panel.findChild<QToolButton*>("minimizeButton")->click();
  EXPECT_TRUE(shown->isMinimized());
  EXPECT_FALSE(panel.isVisible());
  shown->showNormal();
  drainMainQueue();
  // The old hover alone could make the panel visible, so the flash is asked for by itself.
  EXPECT_TRUE(panel.isInInitialFlash()) << "restoring flashes";
  EXPECT_TRUE(panel.isVisible());

  panel.findChild<QToolButton*>("closeButton")->click();
  EXPECT_FALSE(shown->isVisible());
  EXPECT_FALSE(panel.isVisible());
}

// --- The actions, with the simulated system volume

TEST_F(DeviceToolbarPanelTest, UnmutingWarnsWhenTheComputerIsTooQuiet) {
  struct Row {
    const char* what;
    OutputVolume volume;
    bool muted;
    std::optional<std::string> message;
  };
  const std::vector<Row> rows = {
      {"exactly 0.15", OutputVolume::fromScalar(0.15), false, std::nullopt},
      {"the desktop's 15 %", {9830, 65536}, false, std::nullopt},
      {"0.149", OutputVolume::fromScalar(0.149), false, "System volume very low"},
      {"muted at full volume", OutputVolume::fromScalar(1.0), true, "System volume muted"},
  };
  auto shown = window(record());
  DeviceToolbarPanel& panel = *shown->toolbarPanel();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    rig.systemVolume.set(row.volume, row.muted);
    // Alerts pile up over the rows, so each row compares with the count before it.
    const std::size_t before = rig.desktop.alerts().size();
    // Starts muted so that triggering the item unmutes, whatever the row before left behind.
    panel.toolbarMenu().setMuted(true);
    trigger(panel, "DeviceVolume");
    EXPECT_FALSE(shown->viewModel().isMuted());
    // Has to be an ASSERT: back() below needs at least one alert.
    ASSERT_EQ(rig.desktop.alerts().size(), before + (row.message ? 1 : 0));
    if (!row.message) continue;
    const Alert& alert = rig.desktop.alerts().back();
    EXPECT_EQ(alert.message, *row.message);
    EXPECT_EQ(alert.informativeText, "Turn up the volume of your computer to make sure the iPhone is audible.");
    EXPECT_EQ(alert.style, Alert::Style::informational);
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"Dismiss"});
  }
  EXPECT_TRUE(log.contains("Just unmuted, checking for low volume."));
  const auto reads = rig.systemVolume.reads();
  ASSERT_GE(reads.size(), 3u);
  // The first row alone accounts for these three: the output device is looked up first, then its
  // volume, then whether it is muted.
  EXPECT_EQ(
      std::vector<VirtualSystemVolume::Read>(reads.begin(), reads.begin() + 3),
      (std::vector<VirtualSystemVolume::Read>{VirtualSystemVolume::Read::device, VirtualSystemVolume::Read::volume,
                                              VirtualSystemVolume::Read::mute}));

  // Muting never checks, even with the computer muted.
  rig.systemVolume.set(OutputVolume::fromScalar(0), true);
  const std::size_t readsBefore = rig.systemVolume.reads().size();
  const std::size_t alertsBefore = rig.desktop.alerts().size();
  trigger(panel, "DeviceVolume");
  EXPECT_TRUE(shown->viewModel().isMuted());
  EXPECT_EQ(rig.systemVolume.reads().size(), readsBefore);
  EXPECT_EQ(rig.desktop.alerts().size(), alertsBefore);

  // Without a frame the alert names a "mirrored device".
  shown->viewModel().setDeviceRimlo(std::nullopt);
  // The device is muted and the computer still silent from the step above, so this unmutes and
  // warns.
  trigger(panel, "DeviceVolume");
  ASSERT_EQ(rig.desktop.alerts().size(), alertsBefore + 1);
  EXPECT_EQ(rig.desktop.alerts().back().informativeText,
            "Turn up the volume of your computer to make sure the mirrored device is audible.");
}

TEST_F(DeviceToolbarPanelTest, AVolumeThatCannotBeReadIsReportedWithoutAnAlert) {
  auto shown = window(record());
  DeviceToolbarPanel& panel = *shown->toolbarPanel();
  // The error comes with the first read, so the volume and the mute state are never asked for, as
  // the reads below show.
  rig.systemVolume.setError(SystemVolumeError(6, false, "Connection refused"));
  panel.toolbarMenu().setMuted(true);
  trigger(panel, "DeviceVolume");
  EXPECT_FALSE(shown->viewModel().isMuted()) << "the device stays unmuted";
  EXPECT_TRUE(rig.desktop.alerts().empty());
  EXPECT_EQ(rig.systemVolume.reads(), std::vector<VirtualSystemVolume::Read>{VirtualSystemVolume::Read::device});
  EXPECT_TRUE(log.contains("Failed to get current system volume: "));
  bool reported = false;
  // One error event among whatever else was reported is enough.
  for (const auto& event : diagnostics->events()) reported = reported || event.kind == DiagnosticEventKind::error;
  EXPECT_TRUE(reported);
}

TEST_F(DeviceToolbarPanelTest, PickingAFinishChangesTheFrameAndMatchHardwareGoesBack) {
  const DeviceModel phone = model("iPhone15,2");
  auto device = record();
  auto shown = window(device);
  drainMainQueue();
  DeviceToolbarPanel& panel = *shown->toolbarPanel();
  const DeviceFinish picked = phone.finishes().back();
  QAction* action = finishAction(panel, picked);
  ASSERT_NE(action, nullptr);
  action->trigger();
  EXPECT_EQ(shown->viewModel().deviceRimlo()->finish(), picked);
  EXPECT_EQ(panel.toolbarMenu().selectedFinish(), picked);
  EXPECT_TRUE(panel.toolbarMenu().didChangeFinish());
  // The choice is saved under the device's id and the window's index.
  EXPECT_TRUE(rig.settings.contains("SelectedFinish DeviceWindow toolbar-device 1"));

  // A sender without a finish is ignored.
  QAction other("Other");
  // A string is not a DeviceFinish, so the type of the data decides, not its text.
  other.setData(QString("blue"));
  panel.toggleChangeRimlo(&other);
  EXPECT_EQ(panel.toolbarMenu().selectedFinish(), picked);

  // Match hardware, the device reporting no finish of its own: the frame stays, the choice goes.
  ASSERT_FALSE(device->finish().has_value());
  panel.toggleMatchHardware(nullptr);
  EXPECT_EQ(shown->viewModel().deviceRimlo()->finish(), picked);
  EXPECT_EQ(panel.toolbarMenu().selectedFinish(), std::nullopt);
  EXPECT_FALSE(panel.toolbarMenu().didChangeFinish());
  EXPECT_FALSE(panel.toolbarMenu().didChangeModel());

  // With a finish of its own the device's frame comes back.
  device->setColorInfo(DeviceColorInfo{std::nullopt, "4"});
  // The new colour has to reach the window before matching can use it.
  drainMainQueue();
  panel.toggleMatchHardware(nullptr);
  EXPECT_EQ(shown->viewModel().deviceRimlo()->finish(), *device->finish());

  // Without a detected model the item asks for the helper.
  auto unknown = window(record(std::nullopt), 2);
  unknown->toolbarPanel()->alertInstallHelper(nullptr);
  ASSERT_FALSE(rig.desktop.alerts().empty());
  // Looks for part of the message, so the rest of the wording is free to change.
  EXPECT_NE(rig.desktop.alerts().back().message.find("Match Hardware Color"), std::string::npos);
}

}  // namespace
}  // namespace rimlo
