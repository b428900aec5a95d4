#pragma once
#include <QString>
#include <QStringList>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace rimlo {

// What a save dialog asks for.
struct SaveDialogOptions {
  QString title;
  QString defaultName;                             // the file name it proposes, such as "Rimlo"
  QString defaultSuffix;                           // added to a name typed without one, such as "mp4"
  QStringList nameFilters;                         // such as "MPEG-4 Movie (*.mp4)"
  std::optional<std::filesystem::path> directory;  // where it opens; none: the dialog's own choice
  QString identifier;                              // where the dialog keeps its own state, if it does
  QWidget* parent = nullptr;                       // the window it stands over
};

// How a save dialog ended: a chosen file, cancelled, or failed with an error.
struct SaveDialogResult {
  enum class Kind { chosen, cancelled, failed };
  Kind kind = Kind::cancelled;
  std::filesystem::path file;  // when chosen
  std::exception_ptr error;    // when failed
};

// Asks the user where to save a file. The dialog writes nothing: the caller writes the file once it
// has it, so an existing file at the chosen place stays as it is until then. Asking before an
// existing file is chosen is the dialog's own. Main thread only.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog (modeless: returns at once) and calls `completion` once with its answer, on
  // the main thread; a dialog whose parent goes answers cancelled.
  virtual void begin(const SaveDialogOptions& options, std::function<void(const SaveDialogResult&)> completion) = 0;
};

// The desktop's save dialog: Qt's QFileDialog in save mode, with its overwrite confirmation. The
// proposed name carries the default suffix, as Linux save dialogs show it.
class QtSaveDialog final : public SaveDialog {
 public:
  void begin(const SaveDialogOptions& options, std::function<void(const SaveDialogResult&)> completion) override;
};

}  // namespace rimlo
