/*
 * Tests the settings window from the list of panes up to the controller that shows, hides and
 * rebuilds it. Panes come from a registry of factories, with plain labels standing in for two of
 * them, and the controller turns them into a window with one toolbar item per pane. Most checks
 * select a pane and read the window straight away, but the rebuild after the beta switch is queued
 * and needs the main queue drained first. Update checks are counted through a feed that does not
 * answer by itself, so a started check stays pending.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/window/GeneralSettingsView.h"
#include "tests/Rimlo/settings/window/SettingsWindowTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

// The last argument makes setenv replace a value already in the environment, so the tests use the
// built resources whatever the caller had set. It has to run before panes are made, as their icons
// are checked.
void useBuiltResources() {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
}

// The standard panes with stand-ins for the two this program does not build yet.
SettingsPaneRegistry everyPane() {
  // Registration order does not decide the pane order: "devices" is added after the standard panes
  // and still comes before "about" in the results.
  SettingsPaneRegistry registry = SettingsPaneRegistry::standard();
  registry.registerPane("recording", test::standIn("Recording stand-in"));
  registry.registerPane("devices", test::standIn("Devices stand-in"));
  return registry;
}

// Keeps the order of the panes, so comparing the result checks their order as well as their
// presence.
std::vector<std::string> identifiers(const std::vector<SettingsPane>& panes) {
  std::vector<std::string> result;
  for (const auto& pane : panes) result.push_back(pane.identifier);
  return result;
}

TEST(SettingsPanes, FollowTheTableInOrderWithRecordingOnlyWhenAskedAndOnlyRegisteredPanes) {
  useBuiltResources();
  test::SettingsRig rig;
  const SettingsServices services = rig.services();
  struct Case {
    bool includeRecording;
    bool standIns;
    std::vector<std::string> expected;
  };
  // A pane needs both conditions: in the third case recording is asked for but has no factory, so
  // it is left out just as devices is.
  const Case cases[] = {
      {false, true, {"general", "devices", "about"}},
      {true, true, {"general", "recording", "devices", "about"}},
      {true, false, {"general", "about"}},
      {false, false, {"general", "about"}},
  };
  for (const Case& c : cases) {
    const auto panes =
        makeSettingsPanes(c.includeRecording, c.standIns ? everyPane() : SettingsPaneRegistry::standard(), services);
    EXPECT_EQ(identifiers(panes), c.expected) << "recording " << c.includeRecording << " stand-ins " << c.standIns;
    for (const auto& pane : panes) {
      // The identifier is the title with its first letter in lower case.
      EXPECT_EQ(pane.title.at(0).toLower() + pane.title.mid(1), QString::fromStdString(pane.identifier));
      EXPECT_FALSE(pane.icon.isNull()) << pane.identifier;
    }
  }
  const auto panes = makeSettingsPanes(true, everyPane(), services);
  std::vector<QString> titles;
  for (const auto& pane : panes) titles.push_back(pane.title);
  EXPECT_EQ(titles, (std::vector<QString>{"General", "Recording", "Devices", "About"}));
}

// The controller is built from the services and the policy of the base, so it is declared after
// them and destroyed before them. The zero duration in the options lets a test read the window's
// height right after a selection.
struct WindowRig : test::SettingsRig {
  SettingsServices settingsServices = services();
  SettingsWindowController controller{settingsServices, everyPane(), policy, SettingsWindow::Options{0ms}};
  // Runs after the controller is built, which is early enough because the controller has no window
  // until the first show.
  WindowRig() { useBuiltResources(); }
  // Valid only after showSettingsWindow, since the controller's pointer is null before it. It is
  // asked anew on each call, so after a rebuild it gives the new window, and general() follows it
  // there.
  SettingsWindow& window() { return *controller.settingsWindow(); }
  GeneralSettingsView& general() { return *qobject_cast<GeneralSettingsView*>(window().content("general")); }
};

TEST(SettingsWindow, ShowsOneCheckableItemPerPaneInAFixedToolbarAndTakesThePanesTitle) {
  WindowRig rig;
  EXPECT_EQ(rig.controller.settingsWindow(), nullptr) << "no window before the first call";
  rig.controller.showSettingsWindow();
  SettingsWindow& window = rig.window();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.paneIdentifiers(), (std::vector<std::string>{"general", "devices", "about"}));
  QToolBar* toolbar = window.toolbar();
  EXPECT_FALSE(toolbar->isMovable());
  EXPECT_FALSE(toolbar->isFloatable());
  EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  for (const auto& id : window.paneIdentifiers()) {
    QAction* action = window.paneAction(id);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isCheckable());
    ASSERT_NE(action->actionGroup(), nullptr);
    // The exclusive group is what unchecks the old item when another is triggered, as the checks
    // on "general" and "about" below rely on.
    EXPECT_TRUE(action->actionGroup()->isExclusive());
    EXPECT_FALSE(action->icon().isNull());
  }
  EXPECT_EQ(window.selectedPane(), "general");
  EXPECT_EQ(window.windowTitle(), "General");
  EXPECT_TRUE(window.paneAction("general")->isChecked());

  window.paneAction("about")->trigger();
  EXPECT_EQ(window.selectedPane(), "about");
  EXPECT_EQ(window.windowTitle(), "About");
  EXPECT_TRUE(window.paneAction("about")->isChecked());
  EXPECT_FALSE(window.paneAction("general")->isChecked());
  auto* stack = window.findChild<QStackedWidget*>();
  EXPECT_EQ(stack->currentWidget(), window.content("about"));
  // heightFor takes the position in paneIdentifiers: general is 0, devices 1 and about 2.
  EXPECT_EQ(window.height(), window.heightFor(2));
}

TEST(SettingsWindow, ASinglePaneStillHasItsToolbarItem) {
  test::SettingsRig rig;
  useBuiltResources();
  SettingsPaneRegistry onlyAbout;
  onlyAbout.registerPane("about", test::standIn("About stand-in"));
  const SettingsServices services = rig.services();
  // Made directly, without a controller. The registry holds one factory, so the other panes of the
  // table drop out.
  SettingsWindow window(makeSettingsPanes(false, onlyAbout, services), SettingsWindow::Options{0ms});
  window.show();
  ASSERT_EQ(window.toolbar()->actions().size(), 1);
  auto* button = qobject_cast<QToolButton*>(window.toolbar()->widgetForAction(window.paneAction("about")));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  EXPECT_TRUE(window.toolbar()->isVisible());
}

TEST(SettingsWindow, SwitchingPanesChangesTheHeightOnlyAndKeepsTheTopEdge) {
  WindowRig rig;
  rig.controller.showSettingsWindow();
  SettingsWindow& window = rig.window();
  window.move(100, 80);
  // Read after the move, so the comparison is with the window's place just before the selection.
  const QRect before = window.geometry();
  window.selectPane("devices");
  const QRect after = window.geometry();
  EXPECT_EQ(after.top(), before.top());
  EXPECT_EQ(after.width(), before.width());
  EXPECT_NE(after.height(), before.height()) << "the stand-in is smaller than the General pane";
  EXPECT_EQ(after.height(), window.heightFor(1));
}

TEST(SettingsWindow, AMenuBarInsideTheWindowLeavesEveryPaneItsWholeHeight) {
  WindowRig rig;
  rig.controller.showSettingsWindow();
  SettingsWindow& window = rig.window();
  // As the application's commands do where the desktop has no global menu, on the next show.
  window.hide();
  auto* bar = new QMenuBar(&window);
  bar->addMenu("Rimlo");
  // The bar takes its height from inside the window, so a window sized for its pane alone would
  // cut the pane by that much.
  window.layout()->setMenuBar(bar);
  window.show();
  // General comes first and last, so it is measured both as the pane already selected and after a
  // return from a smaller one.
  for (const std::string id : {"general", "devices", "about", "general"}) {
    SCOPED_TRACE(id);
    window.selectPane(id);
    // Applies the layout now instead of on a later turn of the loop, so the content's height below
    // is the current one.
    window.layout()->activate();
    QWidget* content = window.content(id);
    EXPECT_GE(content->height(), content->sizeHint().height()) << "the pane is cut at the bottom";
  }
}

TEST(SettingsWindow, ASecondShowBuildsNothingAndAClosedWindowComesBackOnItsLastPane) {
  WindowRig rig;
  rig.controller.showSettingsWindow();
  SettingsWindow* first = rig.controller.settingsWindow();
  QWidget* firstGeneral = first->content("general");
  // Moves away from the first pane, so a second show that reset the selection to General would be
  // noticed.
  first->selectPane("devices");
  rig.controller.showSettingsWindow();
  EXPECT_EQ(rig.controller.settingsWindow(), first);
  EXPECT_EQ(first->content("general"), firstGeneral);
  EXPECT_EQ(first->selectedPane(), "devices") << "a second call changes no pane";

  first->selectPane("about");
  first->close();
  // Lets work queued by the close run first, so the pointer check below also covers a window
  // dropped a turn later.
  drainMainQueue();
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(rig.controller.settingsWindow(), first) << "closing only hides";
  rig.controller.showSettingsWindow();
  EXPECT_EQ(rig.controller.settingsWindow(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->selectedPane(), "about");
  EXPECT_EQ(first->windowTitle(), "About");
}

TEST(SettingsWindow, TheBetaSwitchChecksOnceWhenTurnedOnAndRebuildsOnGeneralEitherWay) {
  struct Case {
    bool betaBefore;
    // Fetches expected after one click. Turning beta on gives one, turning it off gives none.
    int checks;
    std::vector<std::string> panesAfter;
  };
  const Case cases[] = {
      {false, 1, {"general", "recording", "devices", "about"}},
      {true, 0, {"general", "devices", "about"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.betaBefore ? "beta on before" : "beta off before");
    WindowRig rig;
    // Stored before the first show, because the beta value decides whether the window is made with
    // the recording pane.
    SettingsKeys{}.enableBeta.write(rig.settings, c.betaBefore);
    rig.controller.showSettingsWindow();
    // A QPointer turns null when the window is destroyed. A plain pointer could not show that, and
    // a new window might even get the same address.
    QPointer<SettingsWindow> old = rig.controller.settingsWindow();
    old->selectPane("about");
    old->selectPane("general");
    rig.general().enableBetaToggle()->click();
    EXPECT_EQ(SettingsKeys{}.enableBeta.read(rig.settings), !c.betaBefore) << "stored at once";
    EXPECT_EQ(rig.feeds.fetches, c.checks);
    EXPECT_EQ(rig.controller.settingsWindow(), old.data()) << "the rebuild waits for the toggle's slot to return";
    drainMainQueue();
    // The drain runs the queued rebuild, but the old window may be deleted on a later turn, so
    // this waits for it.
    ASSERT_TRUE(test::eventually([&] { return old.isNull(); }));
    ASSERT_NE(rig.controller.settingsWindow(), nullptr);
    EXPECT_EQ(rig.window().paneIdentifiers(), c.panesAfter);
    EXPECT_EQ(rig.window().selectedPane(), "general");
    EXPECT_TRUE(rig.window().isVisible());
    // general() now reaches the new window's toggle, which was made from the stored value and not
    // clicked.
    EXPECT_EQ(rig.general().enableBetaToggle()->isChecked(), !c.betaBefore);
    EXPECT_EQ(rig.feeds.fetches, c.checks) << "the new window checks nothing by itself";
  }
}

TEST(SettingsWindow, WithoutAHandedDownUpdaterTheBetaSwitchChecksWithTheFallback) {
  useBuiltResources();
  test::SettingsRig rig;
  SettingsServices services = rig.services();
  // Only this copy of the services loses its updater; the rig's own goes on running and shares the
  // feed with the fallback.
  services.updater = nullptr;
  GeneralSettingsView view(services);
  view.enableBetaToggle()->click();
  EXPECT_EQ(rig.feeds.fetches, 1);
  // The fetch count alone cannot tell which updater asked. The feed has not answered, so the one
  // that checked cannot check again yet: the rig's updater still can, and the fallback cannot.
  EXPECT_TRUE(rig.updater().canCheckForUpdates().get()) << "the process's updater is not the one checking";
  EXPECT_FALSE(rig.updaters.fallbackUpdaterController().updater().canCheckForUpdates().get());
}

}  // namespace
}  // namespace rimlo
