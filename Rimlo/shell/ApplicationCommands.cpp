/*
 * Builds the menu tree from the current state and shares its actions among the program's windows.
 * A change in the toolbar setting, the updater's state or the device windows is sent through
 * objectWillChange(). When the holder then emits `updated`, autoenabling is switched off
 * throughout nsMenu() and every window in windows_ is refreshed. The windows hold no copies: their
 * shortcuts, menu bars and context menus use the same action objects, so they must be filled again
 * after each rebuild.
 */
#include "Rimlo/shell/ApplicationCommands.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QMainWindow>
#include <algorithm>

#include "Rimlo/menus/MenuConversion.h"
#include "Rimlo/onboarding/OnboardingWindow.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/Globals.h"
#include "Rimlo/shell/SettingsWindow.h"
#include "Rimlo/support/SupportLogExport.h"
#include "Rimlo/updates/UpdaterController.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowOpening.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {
namespace {

// Every action of `menu` and its submenus that has a shortcut.
void collectShortcutActions(QMenu& menu, std::vector<QAction*>& actions) {
  // An action with a submenu is only descended into, never collected, so a shortcut set on it
  // would be left out. The rest are appended in menu order.
  for (QAction* action : menu.actions()) {
    if (QMenu* submenu = action->menu()) {
      collectShortcutActions(*submenu, actions);
    } else if (!action->shortcut().isEmpty()) {
      actions.push_back(action);
    }
  }
}

// Sets the flag on the way down and validates on the way up, so a menu is validated only once its
// whole subtree has the new flag.
void setAutoenablesEverywhere(QMenu& menu, bool autoenables) {
  setAutoenablesItems(menu, autoenables);
  for (QAction* action : menu.actions()) {
    if (QMenu* submenu = action->menu()) setAutoenablesEverywhere(*submenu, autoenables);
  }
  validateMenuItems(menu);
}

// A borderless device window has no room for a bar: its context menu carries the menus instead.
// The onboarding window is laid out to a fixed size, with nothing above its steps; its shortcuts
// carry the commands.
// Dialogs (alerts, file choosers) keep to their own buttons, as dialogs on Linux desktops do.
bool showsMenuBarInside(const QWidget& window) {
  // testFlag() asks for every bit of Qt::Tool, which Qt combines from several window type bits, so
  // a plain Qt::Window is not mistaken for a tool window.
  return qobject_cast<const DeviceWindow*>(&window) == nullptr && qobject_cast<const QDialog*>(&window) == nullptr &&
         qobject_cast<const OnboardingWindow*>(&window) == nullptr && !window.windowFlags().testFlag(Qt::Tool) &&
         !window.windowFlags().testFlag(Qt::FramelessWindowHint);
}

}  // namespace

ApplicationCommands::ApplicationCommands(ActionRouter& router, UserDefaults& settings, UpdaterControllers& updaters,
                                         SupportLogExport& supportLog, bool globalMenu)
    : AppMenuHolder(router),
      settings_(settings),
      updaters_(updaters),
      supportLog_(supportLog),
      globalMenu_(globalMenu) {
  // Building the menus makes the fallback controller (started at once) whose state they show.
  toolbarSubscription_ = settings_.onChange([this](const std::string& key) {
    // This is the one setting appMenu() reads, so changes to other keys cause no rebuild.
    if (key == SettingsKeys{}.toolbarEnabled.key()) objectWillChange().send();
  });
  // The new value is ignored here because appMenu() reads it afresh from the same updater.
  updaterSubscription_ = updaters_.fallbackUpdaterController().updater().canCheckForUpdates().onChange(
      [this](const bool&) { objectWillChange().send(); });
  // Connected before setUp(), so an update sent during the first build would be handled too;
  // windows_ is still empty then and the refresh does nothing.
  connect(this, &AppMenuHolder::updated, this, [this] {
    setAutoenablesEverywhere(nsMenu(), false);
    refreshWindows();
  });
  // Stays last: the references and subscriptions are in place, and a virtual call to appMenu()
  // reaches this class from here, which it would not from the base constructor.
  setUp();
}

ApplicationCommands::~ApplicationCommands() {
  // The bars are children of windows that may outlive this object, so they are removed here. A bar
  // that went with its window has left a null pointer and is skipped.
  for (Installed& installed : windows_) {
    if (installed.bar) delete installed.bar.data();
  }
}

bool ApplicationCommands::desktopExportsGlobalMenu() {
  // Asks Qt through a throwaway bar in a window that is never shown, so the QApplication must
  // exist by now. The bar is declared second and destroyed first, which keeps its parent from
  // deleting an object on the stack.
  QWidget probe;
  QMenuBar bar(&probe);
  return bar.isNativeMenuBar();
}

AppMenu ApplicationCommands::appMenu() const {
  // The menu items need a non-const target whose slots they can call later; building the menu
  // itself changes nothing here.
  auto* self = const_cast<ApplicationCommands*>(this);
  Updater& fallback = updaters_.fallbackUpdaterController().updater();
  const bool toolbarEnabled = SettingsKeys{}.toolbarEnabled.read(settings_);

  std::vector<AppMenuContent> application;
  // An item with a target names a slot of this class as text, with a trailing colon where the slot
  // takes the sender. The compiler does not check these names, so renaming a slot means changing
  // its string as well.
  application.emplace_back(
      MenuItem("Check for updates...").target(self, "checkForUpdates").isEnabled(fallback.canCheckForUpdates().get()));
  application.push_back(AppMenuContent::separator());
  application.emplace_back(MenuItem("Settings...")
                               .target(self, "openSettings")
                               .keyEquivalent(",", ModifierFlag::command)
                               .isEnabled(hasSettingsWindow()));
  application.push_back(AppMenuContent::separator());
  application.emplace_back(
      MenuItem(QString::fromStdString("Quit " + appName()), "terminate:").keyEquivalent("q", ModifierFlag::command));

  std::vector<AppMenuContent> file;
  // A saved project is a folder to a file manager, so this is the way back into one.
  file.emplace_back(MenuItem("Open...", "openDocument:").keyEquivalent("o", ModifierFlag::command));
  file.push_back(AppMenuContent::separator());
  file.emplace_back(MenuItem("Duplicate Window", "duplicate").keyEquivalent("d", ModifierFlag::command));
  file.emplace_back(MenuItem("Close Window", "performClose:").keyEquivalent("w", ModifierFlag::command));

  // Ctrl+Alt+T opens a terminal on most Linux desktops and never reaches us, so Shift stands in.
  std::vector<AppMenuContent> view;
  // The title tells what choosing the item will do. With the setting true it reads "Hide Toolbar";
  // choosing it writes false, the settings observer asks for a rebuild, and the title becomes
  // "Show Toolbar".
  view.emplace_back(MenuItem(toolbarEnabled ? "Hide Toolbar" : "Show Toolbar")
                        .target(self, "toggleToolbar")
                        .keyEquivalent("t", ModifierFlag::command | ModifierFlag::shift));

  std::vector<AppMenuContent> window;
  window.push_back(AppMenuContent::separator());
  window.emplace_back(MenuItem("Physical Size", "zoomPhysicalSize").keyEquivalent("1", ModifierFlag::command));
  window.emplace_back(MenuItem("Point Accurate", "zoomPointAccurate").keyEquivalent("2", ModifierFlag::command));
  window.emplace_back(MenuItem("Pixel Accurate", "zoomPixelAccurate").keyEquivalent("3", ModifierFlag::command));
  window.emplace_back(MenuItem("Fit Screen", "zoomFitScreen").keyEquivalent("4", ModifierFlag::command));
  // In the order they were made: Qt's list of top-level widgets has no stable order.
  std::vector<DeviceWindow*> deviceWindows = applicationDeviceWindows();
  // Windows numbered 7, 3 and 5 are listed as 3, 5, 7, and keep that order from one rebuild to the
  // next.
  std::sort(deviceWindows.begin(), deviceWindows.end(),
            [](const DeviceWindow* a, const DeviceWindow* b) { return a->windowNumber() < b->windowNumber(); });
  if (!deviceWindows.empty()) window.push_back(AppMenuContent::separator());
  for (DeviceWindow* deviceWindow : deviceWindows) {
    // The entry keeps the window's number and no pointer, so an entry that outlasts its window
    // cannot lead to a deleted object. The title is taken now, which is why a retitled window
    // needs windowsChanged().
    window.emplace_back(MenuItem(deviceWindow->windowTitle())
                            .target(self, "frontWindow:")
                            .representedObject(QVariant::fromValue<qlonglong>(deviceWindow->windowNumber())));
  }

  std::vector<AppMenuContent> help;
  help.emplace_back(MenuItem("Gather Customer Support Logs...").target(self, "gatherSupportLogs"));

  std::vector<AppMenuContent> menus;
  menus.emplace_back(AppMenu(QString::fromStdString(appName()), std::move(application)).autoenablesItems(false));
  menus.emplace_back(AppMenu("File", std::move(file)).autoenablesItems(false));
  menus.emplace_back(AppMenu("View", std::move(view)).autoenablesItems(false));
  menus.emplace_back(AppMenu("Window", std::move(window)).autoenablesItems(false));
  menus.emplace_back(AppMenu("Help", std::move(help)).autoenablesItems(false));
  return AppMenu("MainMenu", std::move(menus)).autoenablesItems(false);
}

void ApplicationCommands::install(QWidget* window) {
  if (window == nullptr || !window->isWindow()) return;
  if (window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip) return;
  // A window already known keeps its bar; adding a second entry would give it two.
  for (Installed& installed : windows_) {
    if (installed.window == window) {
      refreshWindow(installed);
      return;
    }
  }
  // Drops entries of deleted windows before adding one, so the list does not grow with every
  // window ever opened.
  std::erase_if(windows_, [](const Installed& installed) { return installed.window.isNull(); });
  Installed installed{window, nullptr};
  // A global menu is shown outside the window, so with one even borderless windows get a bar.
  if (globalMenu_ || showsMenuBarInside(*window)) {
    auto* bar = new QMenuBar(window);
    // A main window has its own place for a bar, and other windows take it through their layout.
    // With a global menu and no layout, the bar simply stays a child of the window.
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
      main->setMenuBar(bar);
    } else if (window->layout() != nullptr) {
      window->layout()->setMenuBar(bar);
    } else if (!globalMenu_) {
      // No layout to hold it: the window's shortcuts carry the commands alone.
      delete bar;
      bar = nullptr;
    }
    // May be null, in which case refreshWindow() sets up the shortcuts only and menuBar() returns
    // null.
    installed.bar = bar;
  }
  windows_.push_back(installed);
  refreshWindow(windows_.back());
}

QMenuBar* ApplicationCommands::menuBar(QWidget* window) const {
  for (const Installed& installed : windows_) {
    if (installed.window == window) return installed.bar;
  }
  return nullptr;
}

void ApplicationCommands::appendTo(QMenu& menu) {
  menu.addSeparator();
  // Only entries that open a submenu are taken. They are nsMenu()'s own actions, and addAction()
  // does not take ownership of them, so a context menu filled before a rebuild does not gain the
  // new ones.
  for (QAction* action : nsMenu().actions()) {
    if (action->menu() != nullptr) menu.addAction(action);
  }
}

void ApplicationCommands::refreshWindows() {
  // Must come first, since refreshWindow() uses the window without checking it for null.
  std::erase_if(windows_, [](const Installed& installed) { return installed.window.isNull(); });
  for (Installed& installed : windows_) refreshWindow(installed);
}

void ApplicationCommands::refreshWindow(Installed& installed) {
  QWidget* window = installed.window;
  // The old actions went at the rebuild (each leaves its widgets as it is deleted); the new ones
  // come in their place.
  for (QAction* action : window->actions()) {
    // The property marks the actions added below, so those the window has from elsewhere are kept.
    // actions() returns a list of its own, which makes removing during the loop possible.
    if (action->property("rimloApplicationCommand").toBool()) window->removeAction(action);
  }
  std::vector<QAction*> shortcuts;
  collectShortcutActions(nsMenu(), shortcuts);
  for (QAction* action : shortcuts) {
    // One action sits on many windows at once; with this context its shortcut works in whichever
    // of them is active.
    action->setShortcutContext(Qt::WindowShortcut);
    action->setProperty("rimloApplicationCommand", true);
    window->addAction(action);
  }
  if (installed.bar) {
    // Emptied first, or a refresh without a rebuild in between would work on a bar that still
    // holds the earlier entries.
    installed.bar->clear();
    for (QAction* action : nsMenu().actions()) {
      if (action->menu() != nullptr) installed.bar->addAction(action);
    }
  }
}

void ApplicationCommands::checkForUpdates() {
  updaters_.fallbackUpdaterController().updater().checkForUpdates();
}

void ApplicationCommands::openSettings() {
  showSettingsWindow();
}

void ApplicationCommands::toggleToolbar() {
  const auto key = SettingsKeys{}.toolbarEnabled;
  // Only the setting is written. The menu title follows through the observer made in the
  // constructor, as it does when the setting is changed elsewhere.
  key.write(settings_, !key.read(settings_));
}

void ApplicationCommands::gatherSupportLogs() {
  supportLog_.gatherCustomerSupportLogs();
}

void ApplicationCommands::frontWindow(QObject* sender) {
  const auto* action = qobject_cast<QAction*>(sender);
  if (action == nullptr) return;
  // Matches the number stored by appMenu(). If that window has closed since, the loop finds
  // nothing and the choice has no effect.
  const qlonglong number = action->data().toLongLong();
  for (DeviceWindow* window : applicationDeviceWindows()) {
    if (window->windowNumber() != number) continue;
    // A hidden window has to be shown before raising and activating it can bring it to the front.
    window->show();
    window->raise();
    window->activateWindow();
    return;
  }
}

}  // namespace rimlo
