/*
 * Gives each project document a window and carries it through opening, editing, saving and
 * closing. DocumentController makes the windows and keeps QPointers to them; a closed window
 * deletes itself, its entry turns null, and windows() leaves it out. Changes made in the editor
 * view reach the window as a signal that sets edited_, which closeEvent() reads and a successful
 * write() clears. Both ways of saving end in write(), the one place where package_ changes. Dialog
 * answers arrive through callbacks, so these hold a QPointer and check it before touching the
 * window or the controller.
 */
#include "Rimlo/projects/DocumentController.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QVBoxLayout>

#include "Rimlo/projects/RecordingDirectory.h"
#include "Rimlo/shell/DesktopServices.h"
#include "Rimlo/shell/OpenPanelGate.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/DocumentController");
  return instance;
}

}  // namespace

// --- Editor window

EditorWindow::EditorWindow(ProjectDocument document, std::optional<std::filesystem::path> package,
                           EditorServices& services)
    : document_(std::move(document)), package_(std::move(package)), services_(services) {
  // Because closing deletes the object, a callback that can run later must not capture a bare
  // `this`; a QPointer turns null instead of dangling.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The view gets a reference to document_ and edits it in place, so write() saves the editor's
  // changes without fetching anything back from the view.
  view_ = new EditorView(document_, services_, this);
  layout->addWidget(view_);
  connect(view_, &EditorView::projectFileChanged, this, [this] {
    edited_ = true;
    updateTitle();
  });
  resize(960, 640);
  updateTitle();
}

// The text between single quotes is copied literally by the date format. Dots separate the time,
// so 14:07:09 becomes "14.07.09", since a colon is not allowed in file names on every platform.
std::string EditorWindow::untitledPackageName(const QDateTime& now) {
  return "Rimlo " + now.toString(QStringLiteral("yyyy-MM-dd' at 'HH.mm.ss")).toStdString() + "." +
         ProjectDocument::kPackageExtension;
}

// Qt shows the "[*]" marker as an asterisk while the window is modified and hides it otherwise, so
// the title has to contain it for setWindowModified() to show. The name is the stem: "Demo.rimlo"
// gives "Demo".
void EditorWindow::updateTitle() {
  const QString name = package_ ? QString::fromStdString(package_->stem().string()) : tr("Untitled");
  setWindowTitle(name + QStringLiteral("[*]"));
  setWindowModified(edited_);
}

// With a package known, the write and the call of `saved` both happen before this returns.
// Untitled, it returns after handing the dialog its callback, so a caller must not assume the
// document is written by then. `saved` may be empty.
void EditorWindow::save(std::function<void(bool)> saved) {
  if (package_) {
    write(*package_, saved);
    return;
  }
  SaveDialogOptions options;
  options.title = tr("Save");
  options.defaultName = QString::fromStdString(untitledPackageName(QDateTime::currentDateTime()));
  options.defaultSuffix = QString::fromUtf8(ProjectDocument::kPackageExtension);
  options.nameFilters = {tr("Rimlo Project (*.rimlo)")};
  options.parent = this;
  try {
    options.directory = RecordingDirectory::resolve(services_.recordings).url;
  } catch (...) {
    // No default folder: the dialog opens where it likes.
  }
  QPointer<EditorWindow> self(this);
  services_.saveDialog.begin(options, [self, saved](const SaveDialogResult& result) {
    if (!self) return;
    // Anything but a chosen file, a failed dialog as much as a cancelled one, counts as not saved
    // and leaves package_ and edited_ as they were.
    if (result.kind != SaveDialogResult::Kind::chosen) {
      if (saved) saved(false);
      return;
    }
    self->write(result.file, saved);
  });
}

// package_ and edited_ change only after document_.write() has returned. A throw therefore leaves
// the title, the old location and the edited mark in place, and the user can try again.
void EditorWindow::write(const std::filesystem::path& package, const std::function<void(bool)>& saved) {
  try {
    // The last argument is where the document was saved before, empty on a first save; it has to
    // be passed before package_ takes the new path.
    document_.write(ProjectDocument::kContentType, package, package_);
    // When save() passes *package_, `package` refers to the path inside package_ itself. Resetting
    // package_ earlier in this method would leave that reference dangling.
    package_ = package;
    edited_ = false;
    updateTitle();
    if (saved) saved(true);
  } catch (const std::exception& error) {
    logger().error("Failed to save project: %{public}s", std::string(error.what()));
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.message = tr("The recording could not be saved.").toStdString();
    alert.informativeText = error.what();
    alert.parent = this;
    services_.desktop.runAlert(alert);
    if (saved) saved(false);
  }
}

// Accepting the event lets the window go, ignoring it keeps the window. An unedited document is
// let go without a question.
void EditorWindow::closeEvent(QCloseEvent* event) {
  if (!edited_ || closingAfterSave_) {
    event->accept();
    return;
  }
  Alert alert;
  alert.style = Alert::Style::warning;
  alert.message = tr("Save changes to this recording?").toStdString();
  alert.informativeText = tr("Your changes will be lost if you don't save them.").toStdString();
  // The switch below goes by position in this list: 0 saves, 1 discards, 2 cancels. Reordering the
  // buttons means changing the cases and cancelButton too.
  alert.buttons = {tr("Save").toStdString(), tr("Don't Save").toStdString(), tr("Cancel").toStdString()};
  alert.cancelButton = 2;
  alert.parent = this;
  switch (services_.desktop.runAlert(alert)) {
    case 0: {
      // The save may still be waiting for a dialog when this handler returns, so this close is
      // refused first. A cancelled or failed save then leaves the window open with its edits.
      event->ignore();
      QPointer<EditorWindow> self(this);
      save([self](bool written) {
        if (!self || !written) return;
        self->closingAfterSave_ = true;
        self->close();
      });
      return;
    }
    case 1:
      event->accept();
      return;
    // Takes Cancel and any unexpected answer alike, so only an explicit choice can discard
    // changes.
    default:
      event->ignore();
      return;
  }
}

// --- Document controller

DocumentController::DocumentController(EditorServices& services, ProjectDocument::Environment documents)
    : services_(services), documents_(std::move(documents)) {}

DocumentController::~DocumentController() {
  // windows() returns a copy, so the QPointers in windows_ can turn null during the loop without
  // disturbing it. Plain deletion sends no close event, hence no question about unsaved changes.
  for (EditorWindow* window : windows()) delete window;
}

EditorWindow* DocumentController::openInNewWindow(ProjectDocument document) {
  auto* window = new EditorWindow(std::move(document), std::nullopt, services_);
  // Listed before the signal goes out, so a receiver of windowOpened already finds the window in
  // windows().
  windows_.emplace_back(window);
  window->show();
  emit windowOpened(window);
  return window;
}

EditorWindow* DocumentController::openPackage(const std::filesystem::path& package) {
  std::error_code error;
  // Resolves links and dot segments so that different spellings of one location compare equal:
  // "a/../b.rimlo" matches "b.rimlo". Parts of the path that don't exist are tolerated.
  const auto canonical = std::filesystem::weakly_canonical(package, error);
  for (EditorWindow* window : windows()) {
    if (window->package() && std::filesystem::weakly_canonical(*window->package(), error) == canonical) {
      window->raise();
      window->activateWindow();
      return window;
    }
  }
  try {
    // Reading comes before the window is made, so a package that can't be read leaves windows_
    // unchanged and no window flashes up.
    auto document = ProjectDocument::read(ProjectDocument::kContentType, package, documents_);
    auto* window = new EditorWindow(std::move(document), package, services_);
    windows_.emplace_back(window);
    window->show();
    emit windowOpened(window);
    return window;
  } catch (const std::exception& failure) {
    logger().error("Failed to open project: %{public}s", std::string(failure.what()));
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.message = tr("The recording could not be opened.").toStdString();
    alert.informativeText = ObservableError::localizedDescription(std::current_exception());
    services_.desktop.runAlert(alert);
    return nullptr;
  }
}

void DocumentController::openDocumentWithPanel(QWidget* parent) {
  OpenPanelOptions options;
  options.title = tr("Open");
  // A file manager shows a package as a folder: the package is picked as one.
  options.canChooseFiles = false;
  options.canChooseDirectories = true;
  options.nameFilters = {tr("Rimlo Project (*.rimlo)")};
  options.parent = parent;
  try {
    options.directory = RecordingDirectory::resolve(services_.recordings).url;
  } catch (...) {
    // No default folder: the dialog opens where it likes.
  }
  QPointer<DocumentController> self(this);
  NSOpenPanelAllowed = true;
  beginOpenPanel(options, [self](const OpenPanelResult& result) {
    if (!self || result.response != OpenPanelResponse::ok) return;
    // Each picked package is opened on its own: openPackage() shows its own alert for a standard
    // exception and returns null, so the rest still get their turn.
    for (const auto& url : result.urls) self->openPackage(url);
  });
  NSOpenPanelAllowed = false;
}

ProjectDocument DocumentController::newDocument() {
  logger().info("Invoking swizzled implementation of NSDocumentController.openUntitledDocumentAndDisplay.");
  return ProjectDocument();
}

// Built afresh on each call; the order comes from appending to windows_. The raw pointers are good
// only until their windows close, so don't store them.
std::vector<EditorWindow*> DocumentController::windows() const {
  std::vector<EditorWindow*> open;
  for (const auto& window : windows_)
    if (window) open.push_back(window.data());
  return open;
}

}  // namespace rimlo
