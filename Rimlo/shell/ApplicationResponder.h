#pragma once
#include <QObject>

namespace rimlo {

// The application's own responder, at the end of every action chain: "terminate:" quits and
// "performClose:" closes the active window when no responder before took it (a window that is no
// responder, such as the status window). Main thread.
class ApplicationResponder : public QObject {
  Q_OBJECT
 public slots:
  void terminate(QObject* sender);
  void performClose(QObject* sender);
};

}  // namespace rimlo
