#pragma once
#include <QObject>

namespace rimlo {

class DocumentController;

// The application's own responder, at the end of every action chain: "terminate:" quits,
// "performClose:" closes the active window when no responder before took it (a window that is no
// responder, such as the status window), and "openDocument:" asks for a project to open in the
// document controller, once one is set. Main thread.
class ApplicationResponder : public QObject {
  Q_OBJECT
 public:
  // `documents` must outlive this responder, or be set back to null first.
  void setDocumentController(DocumentController* documents) { documents_ = documents; }

 public slots:
  void terminate(QObject* sender);
  void performClose(QObject* sender);
  void openDocument(QObject* sender);

 private:
  DocumentController* documents_ = nullptr;
};

}  // namespace rimlo
