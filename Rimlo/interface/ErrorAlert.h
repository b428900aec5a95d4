#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include "Rimlo/interface/ObservableError.h"

class QWidget;

namespace rimlo {

class DesktopServices;

// Shows an alert whenever a view's error becomes set: `title` as it stands, the error's description
// and one "OK" button, which clears the error. Only a change from no error to an error opens it; an
// error already set when the alert is made, or one error replaced by another, opens nothing more.
// The alert runs from a task posted to the main queue, never inside the error's change signal, and
// over the window of `view` (the alert's parent, which it ends with). `error` and `desktop` must
// outlive it. Main thread only.
class ErrorAlert : public QObject {
  Q_OBJECT

 public:
  ErrorAlert(QString title, ObservableError& error, DesktopServices& desktop, QWidget* view);

  // Whether the alert is (to be) shown: the error has been set since it was last none.
  bool isPresented() const { return isPresented_; }

 private:
  void errorChanged();
  void present();

  const QString title_;
  QPointer<ObservableError> error_;
  DesktopServices& desktop_;
  QWidget* const view_;
  bool wasSet_;  // whether the error was set at its last change (or at creation)
  bool isPresented_ = false;
  bool isShowing_ = false;  // inside the desktop's alert, which runs the main loop while it waits
};

}  // namespace rimlo
