#include "Rimlo/status/StatusItem.h"

#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "Rimlo/interface/ImageResources.h"
#include "Rimlo/menus/MenuConversion.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/status/StatusMenu.h"

namespace rimlo {

StatusWindow::StatusWindow(StatusMenu& menu) : menu_(menu) {
  setWindowTitle("Rimlo");
  setProperty(ActivationPolicy::kWindowLevelProperty, ActivationPolicy::kStatusWindowLevel);
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel("Your desktop shows no system tray, so Rimlo's menu is here.", this);
  note->setWordWrap(true);
  layout->addWidget(note);
  entries_ = new QWidget(this);
  new QVBoxLayout(entries_);
  layout->addWidget(entries_);
  connect(&menu_, &AppMenuHolder::updated, this, [this] { rebuild(); });
  rebuild();
}

void StatusWindow::rebuild() {
  QMenu& menu = menu_.nsMenu();
  validateMenuItems(menu);
  auto* layout = static_cast<QVBoxLayout*>(entries_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      auto* line = new QFrame(entries_);
      line->setFrameShape(QFrame::HLine);
      layout->addWidget(line);
      continue;
    }
    auto* button = new QPushButton(action->icon(), action->text(), entries_);
    button->setToolTip(action->toolTip());
    button->setEnabled(action->isEnabled());
    button->setFlat(true);
    // The action may go with the next rebuild; the button goes with it.
    connect(button, &QPushButton::clicked, action, [action] { action->trigger(); });
    layout->addWidget(button);
  }
  adjustSize();
}

void StatusWindow::closeEvent(QCloseEvent* event) {
  // Launching Rimlo again brings it back.
  event->ignore();
  hide();
}

StatusItem::StatusItem(StatusMenu& menu, bool trayAvailable) : menu_(menu) {
  logger_.info("Setting up status bar menu");
  if (trayAvailable) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setIcon(QIcon(QPixmap::fromImage(ImageResources::image(ImageResources::statusbarIcon, QSize(22, 22)))));
    tray_->setToolTip("Rimlo");
    tray_->setContextMenu(&menu_.nsMenu());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // A left click opens the same menu at the pointer, as a menu-bar item does.
      if (reason == QSystemTrayIcon::Trigger) menu_.nsMenu().popup(QCursor::pos());
    });
    tray_->show();
  } else {
    logger_.log("No system tray available; showing the status window instead");
    window_ = new StatusWindow(menu_);
  }
  logger_.log("Status bar menu is setup");
}

StatusItem::~StatusItem() {
  delete window_.data();
}

void StatusItem::present() {
  if (!window_) return;
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace rimlo
