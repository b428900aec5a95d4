#pragma once
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>

#include "foundation/logging/Logger.h"

class QVBoxLayout;

namespace rimlo {

class StatusMenu;

// The small titled window that stands in for the status item where the desktop shows no tray: it
// says so and holds the status menu's entries as buttons, rebuilt after every menu update. Closing
// it only hides it. At the status level, so it is no ordinary window. Main thread.
class StatusWindow : public QWidget {
 public:
  explicit StatusWindow(StatusMenu& menu);
  // Rebuilds the buttons from the menu's current entries.
  void rebuild();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  StatusMenu& menu_;
  QWidget* entries_ = nullptr;
};

// The status item: a tray icon with the status icon whose context menu is the status menu, which a
// left click pops up at the pointer too; without a tray (said once in the log), the status window
// instead. Main thread; `menu` must outlive it.
class StatusItem : public QObject {
 public:
  // `trayAvailable`: whether the desktop shows a tray (by default, what Qt finds).
  explicit StatusItem(StatusMenu& menu, bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable());
  ~StatusItem() override;

  // Shows the status window when it stands in (at the end of launch and at every reopen).
  void present();

  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  StatusWindow* statusWindow() const { return window_.data(); }

 private:
  const Logger logger_ = Logger::app("Rimlo/StatusItem");
  StatusMenu& menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QPointer<StatusWindow> window_;
};

}  // namespace rimlo
