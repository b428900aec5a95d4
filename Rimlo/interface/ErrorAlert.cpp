#include "Rimlo/interface/ErrorAlert.h"

#include <QWidget>

#include "Rimlo/shell/DesktopServices.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {

ErrorAlert::ErrorAlert(QString title, ObservableError& error, DesktopServices& desktop, QWidget* view)
    : QObject(view),
      title_(std::move(title)),
      error_(&error),
      desktop_(desktop),
      view_(view),
      wasSet_(error.hasError()) {
  connect(&error, &ObservableError::changed, this, &ErrorAlert::errorChanged);
}

void ErrorAlert::errorChanged() {
  // Only whether an error is set counts: one error replaced by another changes nothing.
  const bool isSet = error_ && error_->hasError();
  if (isSet == wasSet_) return;
  wasSet_ = isSet;
  isPresented_ = isSet;
  if (!isSet) return;
  // Not from inside the change signal: whoever set the error finishes first.
  MainQueue::main().post([self = QPointer<ErrorAlert>(this)] {
    if (self) self->present();
  });
}

void ErrorAlert::present() {
  // The error may have gone before the task ran, or an alert may already stand (its nested loop
  // runs this task); the one shown presents whichever error is current when it opens.
  if (!isPresented_ || isShowing_ || !error_ || !error_->hasError()) return;
  Alert alert;
  alert.style = Alert::Style::warning;
  alert.message = title_.toStdString();
  alert.informativeText = ObservableError::localizedDescription(error_->error());
  alert.buttons = {tr("OK").toStdString()};
  alert.parent = view_ != nullptr ? view_->window() : nullptr;
  isShowing_ = true;
  // The view, and this alert with it, may close while the alert waits.
  const QPointer<ErrorAlert> self(this);
  desktop_.runAlert(alert);
  if (!self) return;
  isShowing_ = false;
  if (error_) error_->clear();
}

}  // namespace rimlo
