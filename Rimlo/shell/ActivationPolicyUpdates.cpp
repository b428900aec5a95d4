/*
 * Filters the application's events for top-level windows that show, hide, close or change state,
 * and folds them into one zero-delay timer through the scheduled_ flag.
 */
#include "Rimlo/shell/ActivationPolicyUpdates.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace rimlo {

ActivationPolicyUpdates::ActivationPolicyUpdates(std::function<void()> afterEvents,
                                                 std::function<void(QWidget*)> windowShown)
    : afterEvents_(std::move(afterEvents)), windowShown_(std::move(windowShown)) {
  qApp->installEventFilter(this);
}

ActivationPolicyUpdates::~ActivationPolicyUpdates() {
  // The application object may already be gone, and its filter list with it.
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

void ActivationPolicyUpdates::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the callback, so that a schedule() made from within it gets a run of its own.
    scheduled_ = false;
    if (afterEvents_) afterEvents_();
  });
}

bool ActivationPolicyUpdates::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Close && type != QEvent::WindowStateChange) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || !widget->isWindow()) return false;
  const Qt::WindowType kind = widget->windowType();
  if (kind == Qt::Popup || kind == Qt::ToolTip) return false;
  // A filter runs before the widget handles the event, so this callback precedes the window's own
  // showEvent().
  if (type == QEvent::Show && windowShown_) windowShown_(widget);
  schedule();
  return false;
}

}  // namespace rimlo
