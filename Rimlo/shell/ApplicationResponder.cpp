#include "Rimlo/shell/ApplicationResponder.h"

#include <QCoreApplication>

namespace rimlo {

void ApplicationResponder::terminate(QObject* /*sender*/) {
  QCoreApplication::quit();
}

}  // namespace rimlo
