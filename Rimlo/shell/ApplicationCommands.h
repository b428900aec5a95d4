#pragma once
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "Rimlo/menus/AppMenuHolder.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Subscription.h"

namespace rimlo {

class SupportLogExport;
class UpdaterControllers;
class UserDefaults;

// The application's menus: Rimlo ("Check for updates...", "Settings...", "Quit Rimlo"), File
// ("Duplicate Window", "Close Window"), View (the toolbar toggle, titled after "toolbarEnabled"),
// Window (the four zooms, then one entry per device window in the order they were made, which
// fronts it) and Help ("Gather
// Customer Support Logs..."). Their items stay enabled whatever the active window (an action no
// window takes does nothing), except "Check for updates..." while the fallback updater cannot check
// and "Settings..." while no settings window is registered. Rebuilt when the toolbar setting, the
// updater's state or the device windows change.
//
// Where the menus live: with a desktop's global menu every window of ours carries a menu bar; without
// one, titled windows show the bar and device windows end their context menu with these menus. Either
// way each window of ours carries the actions with a shortcut (window shortcuts), so Ctrl+W and the
// others work in a borderless window too. Main thread; what the constructor names outlives it.
class ApplicationCommands final : public AppMenuHolder {
  Q_OBJECT
 public:
  // `globalMenu`: whether the desktop exports menu bars (desktopExportsGlobalMenu() in the program).
  ApplicationCommands(ActionRouter& router, UserDefaults& settings, UpdaterControllers& updaters,
                      SupportLogExport& supportLog, bool globalMenu);
  ~ApplicationCommands() override;

  AppMenu appMenu() const override;

  // Whether the desktop shows menu bars in a global menu of its own (KDE Plasma's, for one).
  static bool desktopExportsGlobalMenu();
  bool hasGlobalMenu() const { return globalMenu_; }

  // Gives `window` the commands' shortcuts and, where the menus live in it, its menu bar; kept up to
  // date with every rebuild while the window lives. Pop-ups and tool tips are left alone; a window
  // given before is only refreshed.
  void install(QWidget* window);
  // The menu bar `window` got from install(), or null.
  QMenuBar* menuBar(QWidget* window) const;
  // Ends `menu` with a separator and these menus (the device windows' context menu).
  void appendTo(QMenu& menu);
  // Tells the holder the device windows changed (shown, hidden, closed, retitled).
  void windowsChanged() { objectWillChange().send(); }

 public slots:
  void checkForUpdates();
  void openSettings();
  void toggleToolbar();
  void gatherSupportLogs();
  // `sender` is the chosen entry of the Window menu; its data is the window's number.
  void frontWindow(QObject* sender);

 private:
  struct Installed {
    QPointer<QWidget> window;
    QPointer<QMenuBar> bar;
  };
  void refreshWindows();
  void refreshWindow(Installed& installed);

  UserDefaults& settings_;
  UpdaterControllers& updaters_;
  SupportLogExport& supportLog_;
  const bool globalMenu_;
  Subscription toolbarSubscription_;
  Subscription updaterSubscription_;
  std::vector<Installed> windows_;  // main thread
};

}  // namespace rimlo
