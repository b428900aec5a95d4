#pragma once
#include <QObject>

namespace rimlo {

// The application's own responder, at the end of every action chain: "terminate:" quits. Main
// thread.
class ApplicationResponder : public QObject {
  Q_OBJECT
 public slots:
  void terminate(QObject* sender);
};

}  // namespace rimlo
