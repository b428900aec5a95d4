#include "Rimlo/shell/ApplicationResponder.h"

#include <QApplication>
#include <QWidget>

namespace rimlo {

void ApplicationResponder::terminate(QObject* /*sender*/) {
  QCoreApplication::quit();
}

void ApplicationResponder::performClose(QObject* /*sender*/) {
  if (QWidget* window = QApplication::activeWindow()) window->close();
}

}  // namespace rimlo
