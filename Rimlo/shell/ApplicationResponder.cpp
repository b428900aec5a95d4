/*
 * Quits the program, closes whichever window is active, or passes an open request to the document
 * controller; without an active window or a controller, the last two do nothing.
 */
#include "Rimlo/shell/ApplicationResponder.h"

#include <QApplication>
#include <QWidget>

#include "Rimlo/projects/DocumentController.h"

namespace rimlo {

void ApplicationResponder::terminate(QObject* /*sender*/) {
  QCoreApplication::quit();
}

void ApplicationResponder::performClose(QObject* /*sender*/) {
  if (QWidget* window = QApplication::activeWindow()) window->close();
}

void ApplicationResponder::openDocument(QObject* /*sender*/) {
  if (documents_ != nullptr) documents_->openDocumentWithPanel(QApplication::activeWindow());
}

}  // namespace rimlo
