/*
 * Drives the application's menus and shortcuts without a real desktop. A rig builds the commands
 * over its own settings, updaters and windows, and the tests look menu items up by title, trigger
 * them, and check the setting, window or menu that should have changed. Rebuilds arrive through
 * the main queue, so a test drains the queue after a change before it looks at titles again, and
 * it must look items up afresh because a rebuild makes new actions. Routed items act on whatever
 * the rig's active pointer names when they are triggered, which is nothing until a test sets it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

#include "Rimlo/menus/MenuConversion.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/ApplicationCommands.h"
#include "Rimlo/shell/ApplicationResponder.h"
#include "Rimlo/shell/Globals.h"
#include "Rimlo/shell/SettingsWindow.h"
#include "Rimlo/support/SupportLogExport.h"
#include "Rimlo/updates/UpdaterController.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowOpening.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/DeviceWindowTestSupport.h"

namespace rimlo {
namespace {

// A feed whose download the test finishes when it likes.
class HeldFeeds final : public UpdateFeedSource {
 public:
  // Keeps the callback instead of answering, so a check stays in progress until the test calls
  // pending itself. A second fetch would overwrite the first callback.
  void fetch(const QUrl& /*feed*/, std::function<void(FeedDownload)> done) override { pending = std::move(done); }
  std::function<void(FeedDownload)> pending;
};

// The commands over settings, updaters and windows of the test's own; the router starts at the
// window the test names active.
class CommandsRig {
 public:
  // The responder is set before the commands are built over the router. The drain lets work queued
  // by the constructor finish, so a test starts from settled menus.
  explicit CommandsRig(bool globalMenu = false) {
    router.setApplicationResponder(&application);
    commands = std::make_unique<ApplicationCommands>(router, windows.settings, updaters, supportLog, globalMenu);
    drainMainQueue();
  }
  ~CommandsRig() {
    // Windows go first, while the commands they may carry still exist. Then the commands go, and
    // the last drain runs what both left in the queue while the settings and other members are
    // still alive.
    for (DeviceWindow* window : applicationDeviceWindows()) delete window;
    commands.reset();
    drainMainQueue();
  }
  QMenu* submenu(const QString& title) {
    for (QAction* action : commands->nsMenu().actions()) {
      // Matches the title exactly and skips top-level actions without a menu. A missing menu gives
      // null, which item() passes on and entries() turns into an empty list.
      if (action->menu() != nullptr && action->text() == title) return action->menu();
    }
    return nullptr;
  }
  QAction* item(const QString& menu, const QString& title) {
    QMenu* found = submenu(menu);
    if (found == nullptr) return nullptr;
    for (QAction* action : found->actions()) {
      if (action->text() == title) return action;
    }
    return nullptr;
  }
  // "title\tshortcut", "-" for a separator, " (off)" after a disabled item.
  std::vector<std::string> entries(const QString& menu) {
    std::vector<std::string> texts;
    QMenu* found = submenu(menu);
    if (found == nullptr) return texts;
    for (QAction* action : found->actions()) {
      if (action->isSeparator()) {
        texts.push_back("-");
        continue;
      }
      std::string text = action->text().toStdString();
      // toString() gives the portable form, such as Ctrl+Shift+T, so the expected texts do not
      // depend on the platform or its language. A disabled Settings item with a shortcut therefore
      // reads "Settings...", a tab, "Ctrl+," and then " (off)".
      if (!action->shortcut().isEmpty()) text += "\t" + action->shortcut().toString().toStdString();
      if (!action->isEnabled()) text += " (off)";
      texts.push_back(text);
    }
    return texts;
  }
  DeviceWindow* deviceWindow(const std::string& id) {
    auto device = std::make_shared<ExternalDevice>(id, id + "'s iPhone", DeviceModel::fromID("iPhone15,2"),
                                                   DeviceAvailability::available);
    // Created without an owner: a window that a test does not close is deleted by the rig's
    // destructor.
    auto* window = new DeviceWindow(device, *DeviceModel::fromID("iPhone15,2"), 1, windows.services());
    window->setFrame(QRectF(100, 100, 200, 400));
    return window;
  }

  test::DeviceWindowRig windows;
  HeldFeeds feeds;
  UpdaterControllers updaters{windows.settings,
                              {windows.settings, windows.desktop, feeds, windows.clock, Bundle::main()}};
  std::shared_ptr<Journal> journal = std::make_shared<Journal>(windows.folder.path() / "state");
  SupportLogExport supportLog{journal, Bundle::main(), windows.pool, windows.desktop, windows.links};
  // Goes null by itself when the window is deleted, so the router's lambda cannot return a
  // dangling widget after a close.
  QPointer<QWidget> active;
  ActionRouter router{[this] { return active.data(); }};
  ApplicationResponder application;
  // Declared last because it is built over the router, settings, updaters and log export above,
  // and so must be destroyed before them.
  std::unique_ptr<ApplicationCommands> commands;
};

TEST(ApplicationCommands, EveryMenuWithItsEntriesAndShortcuts) {
  CommandsRig rig;
  std::vector<std::string> titles;
  for (QAction* action : rig.commands->nsMenu().actions()) titles.push_back(action->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{appName(), "File", "View", "Window", "Help"}));
  struct Row {
    QString menu;
    std::vector<std::string> entries;
  };
  // The state with no device window and no registered settings window: Settings is off, and the
  // Window menu holds a separator and the four zoom items, with no window list after them.
  const Row rows[] = {
      {QString::fromStdString(appName()),
       {"Check for updates...", "-", "Settings...\tCtrl+, (off)", "-", "Quit " + appName() + "\tCtrl+Q"}},
      {"File", {"Open...\tCtrl+O", "-", "Duplicate Window\tCtrl+D", "Close Window\tCtrl+W"}},
      {"View", {"Hide Toolbar\tCtrl+Shift+T"}},
      {"Window",
       {"-", "Physical Size\tCtrl+1", "Point Accurate\tCtrl+2", "Pixel Accurate\tCtrl+3", "Fit Screen\tCtrl+4"}},
      {"Help", {"Gather Customer Support Logs..."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.menu.toStdString());
    EXPECT_EQ(rig.entries(row.menu), row.entries);
  }
  // No window is active: the items that go along the chain stay enabled even when shown.
  emit rig.submenu("File")->aboutToShow();
  EXPECT_TRUE(rig.item("File", "Duplicate Window")->isEnabled());
  // Once a settings window is registered its item is enabled.
  registerSettingsWindow([] {});
  rig.commands->update();
  EXPECT_TRUE(rig.item(QString::fromStdString(appName()), "Settings...")->isEnabled());
  // The registration is made through a free function and not through the rig, so it would outlive
  // this test. Clearing it keeps Settings disabled for tests that expect it so.
  registerSettingsWindow({});
}

TEST(ApplicationCommands, TheToolbarItemFollowsTheSettingByMenuAndByShortcut) {
  CommandsRig rig;
  const auto key = SettingsKeys{}.toolbarEnabled;
  // The title names what a click would do: with the toolbar off the item reads Show Toolbar, and
  // with it on Hide Toolbar.
  key.write(rig.windows.settings, false);
  drainMainQueue();
  drainMainQueue();
  ASSERT_NE(rig.item("View", "Show Toolbar"), nullptr);

  rig.item("View", "Show Toolbar")->trigger();
  drainMainQueue();
  drainMainQueue();
  EXPECT_TRUE(key.read(rig.windows.settings));
  EXPECT_NE(rig.item("View", "Hide Toolbar"), nullptr);

  // Ctrl+Shift+T in a window carrying the commands, with no menu bar.
  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint);
  rig.commands->install(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  // A window shortcut fires only in the active window, so the key press has to wait until
  // activation has really happened.
  ASSERT_TRUE(test::eventually([&] { return QApplication::activeWindow() == &window; }));
  EXPECT_EQ(rig.commands->menuBar(&window), nullptr) << "a borderless window has no bar";
  QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  drainMainQueue();
  drainMainQueue();
  EXPECT_FALSE(key.read(rig.windows.settings));
  EXPECT_NE(rig.item("View", "Show Toolbar"), nullptr);
  // The rebuild's new actions replaced the old ones in the window: the shortcut still works.
  QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  // One drain is enough here because only the setting is read, not the rebuilt title.
  drainMainQueue();
  EXPECT_TRUE(key.read(rig.windows.settings));
}

TEST(ApplicationCommands, CheckForUpdatesIsDisabledExactlyWhileTheFallbackCannotCheck) {
  CommandsRig rig;
  settings_keys::softwareUpdateFeedURL().write(rig.windows.settings, "https://updates.example.com/feed.json");
  settings_keys::softwareUpdatePublicKey().write(rig.windows.settings, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  const QString rimlo = QString::fromStdString(appName());
  drainMainQueue();
  ASSERT_TRUE(rig.item(rimlo, "Check for updates...")->isEnabled()) << "the fallback starts at once";
  rig.item(rimlo, "Check for updates...")->trigger();
  // A non-empty callback proves that fetch was called, since nothing else fills it.
  ASSERT_TRUE(rig.feeds.pending) << "the fallback's check started";
  drainMainQueue();
  drainMainQueue();
  EXPECT_FALSE(rig.item(rimlo, "Check for updates...")->isEnabled()) << "while the check runs";
  // Ends the check as a failed download, with no data and an error text. The item must come back
  // after a failure too, or the user could not try again.
  rig.feeds.pending(FeedDownload{std::nullopt, "offline"});
  drainMainQueue();
  drainMainQueue();
  EXPECT_TRUE(rig.item(rimlo, "Check for updates...")->isEnabled());
}

TEST(ApplicationCommands, ZoomAndDuplicateReachTheActiveDeviceWindowOnly) {
  CommandsRig rig;
  DeviceWindow* window = rig.deviceWindow("phone");
  window->show();
  const QRectF before = window->frame();

  // No active window: nothing happens.
  rig.item("Window", "Point Accurate")->trigger();
  rig.item("File", "Duplicate Window")->trigger();
  EXPECT_EQ(window->frame(), before);
  EXPECT_EQ(applicationDeviceWindows().size(), 1u);

  // The router asks for the active window at each trigger, so setting the pointer is enough and
  // nothing needs rebuilding.
  rig.active = window;
  rig.item("Window", "Point Accurate")->trigger();
  const QSizeF base = window->zoomBaseSize();
  // Point Accurate shows one screen point per phone point. At three pixels a point, a base 1200
  // wide would give a frame 400 wide; the tolerance of 1 allows for rounding.
  EXPECT_NEAR(window->frame().width(), base.width() / 3, 1) << "iPhone15,2 is drawn at three pixels a point";
  rig.item("File", "Duplicate Window")->trigger();
  EXPECT_EQ(applicationDeviceWindows().size(), 2u);
  // The standard close: the window is deleted, its duplicate stays.
  const QPointer<DeviceWindow> closing(window);
  rig.item("File", "Close Window")->trigger();
  drainMainQueue();
  EXPECT_TRUE(closing.isNull());
  EXPECT_EQ(applicationDeviceWindows().size(), 1u);
}

TEST(ApplicationCommands, TheWindowMenuListsTheDeviceWindowsAndFrontsTheChosenOne) {
  CommandsRig rig;
  DeviceWindow* first = rig.deviceWindow("first");
  DeviceWindow* second = rig.deviceWindow("second");
  first->setWindowTitle("First phone");
  second->setWindowTitle("Second phone");
  // The titles are set before this call so that the rebuilt list carries them.
  rig.commands->windowsChanged();
  drainMainQueue();
  drainMainQueue();
  const auto entries = rig.entries("Window");
  // One separator and four zoom items make indexes 0 to 4, the second separator is index 5, and
  // the two windows follow: 5 + 1 + 2 = 8.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[5], "-");
  EXPECT_EQ((std::vector<std::string>(entries.begin() + 6, entries.end())),
            (std::vector<std::string>{"First phone", "Second phone"}));
  rig.item("Window", "Second phone")->trigger();
  // Neither window was shown before, so visibility alone tells which one the item brought forward.
  EXPECT_TRUE(second->isVisible());
  EXPECT_FALSE(first->isVisible());
}

TEST(ApplicationCommands, TitledWindowsShowTheBarAndDeviceWindowsTheContextMenu) {
  struct Row {
    const char* name;
    bool globalMenu;
    bool titledBar;
    bool deviceBar;
    bool dialogBar;
  };
  // Without a global menu only the titled window gets a bar. With one, the device window and the
  // alert get theirs as well.
  for (const Row row : {Row{"no global menu", false, true, false, false}, Row{"global menu", true, true, true, true}}) {
    SCOPED_TRACE(row.name);
    CommandsRig rig(row.globalMenu);
    // Declared after the rig, so it is destroyed first, while the commands installed in it still
    // exist.
    QWidget titled;
    auto* layout = new QVBoxLayout(&titled);
    layout->addWidget(new QWidget(&titled));
    rig.commands->install(&titled);
    DeviceWindow* device = rig.deviceWindow("phone");
    rig.commands->install(device);
    EXPECT_EQ(rig.commands->menuBar(&titled) != nullptr, row.titledBar);
    EXPECT_EQ(rig.commands->menuBar(device) != nullptr, row.deviceBar);
    QMessageBox alert(QMessageBox::Information, "Rimlo", "An alert");
    rig.commands->install(&alert);
    EXPECT_EQ(rig.commands->menuBar(&alert) != nullptr, row.dialogBar);
    if (QMenuBar* bar = rig.commands->menuBar(&titled)) {
      EXPECT_EQ(bar->actions().size(), 5);
    }
    // Either way the window carries the shortcuts itself.
    bool closes = false;
    for (QAction* action : device->actions()) {
      // Ctrl+W has to sit on an action of the window itself with window scope, so that it works
      // where no bar is shown.
      closes =
          closes || (action->shortcut() == QKeySequence("Ctrl+W") && action->shortcutContext() == Qt::WindowShortcut);
    }
    EXPECT_TRUE(closes);
    QMenu menu;
    rig.commands->appendTo(menu);
    // A leading separator plus the five menus. With the application menu at 1, File at 2 and View
    // at 3, Window comes at 4.
    ASSERT_EQ(menu.actions().size(), 6);
    EXPECT_TRUE(menu.actions()[0]->isSeparator());
    EXPECT_EQ(menu.actions()[4]->text(), "Window");
  }
}

}  // namespace
}  // namespace rimlo
