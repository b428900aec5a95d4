#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <vector>

#include "Rimlo/projects/EditorView.h"
#include "Rimlo/projects/ProjectDocument.h"

namespace rimlo {

class DesktopServices;

// The window of one open project document: its editor, titled by the package's name or
// "Untitled". Saving writes through the package's safe write (an untitled document first asks
// where, proposing "Rimlo <date and time>.rimlo" in the recordings folder); closing an edited
// document asks "Save changes to this recording?" with Save, Don't Save and Cancel. The window owns
// its document; when both go, so does the document's working copy. Deletes itself when closed.
// Main thread.
class EditorWindow : public QWidget {
  Q_OBJECT

 public:
  EditorWindow(ProjectDocument document, std::optional<std::filesystem::path> package, EditorServices& services);

  ProjectDocument& document() { return document_; }
  const std::optional<std::filesystem::path>& package() const { return package_; }
  EditorView* editorView() const { return view_; }
  bool isEdited() const { return edited_; }

  // Saves the document (asking where when untitled); `saved` runs with true once it is written,
  // with false when the user cancelled or writing failed (which is shown in an alert).
  void save(std::function<void(bool)> saved = {});

  // The proposed name of an untitled document saved at `now`.
  static std::string untitledPackageName(const QDateTime& now);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void write(const std::filesystem::path& package, const std::function<void(bool)>& saved);
  void updateTitle();

  ProjectDocument document_;
  std::optional<std::filesystem::path> package_;
  EditorServices& services_;
  EditorView* view_;
  bool edited_ = false;
  bool closingAfterSave_ = false;
};

// The document scene: one EditorWindow per open document. Main thread; the services outlive it.
class DocumentController : public QObject {
  Q_OBJECT

 public:
  DocumentController(EditorServices& services, ProjectDocument::Environment documents);
  // Closes the windows still open, without asking.
  ~DocumentController() override;

  // Opens `document` as a new document in its own window (the post-recording window's "Edit
  // recording"). Never fails.
  EditorWindow* openInNewWindow(ProjectDocument document);
  // Opens the package at `package`, or raises its window when it is open already; on failure an
  // alert says why and nothing opens.
  EditorWindow* openPackage(const std::filesystem::path& package);
  // File ▸ Open…: a "*.rimlo" package picked in an open dialog (allowed around its call).
  void openDocumentWithPanel(QWidget* parent = nullptr);
  // File ▸ New: an empty untitled document is made but, as for every untitled document asked for
  // this way, given no window. Returns it.
  ProjectDocument newDocument();

  // The windows open now, oldest first.
  std::vector<EditorWindow*> windows() const;

 signals:
  void windowOpened(EditorWindow* window);

 private:
  EditorServices& services_;
  const ProjectDocument::Environment documents_;
  std::vector<QPointer<EditorWindow>> windows_;
};

}  // namespace rimlo
