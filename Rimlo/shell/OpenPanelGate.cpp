/*
 * Shows a file or folder dialog if a global flag allows it, and answers through a callback. The
 * flag is read once, on entry; when it is false the callback gets a cancel straight away.
 * Otherwise the dialog's `finished` and `destroyed` signals share one stored callback, and the
 * first to arrive uses it up.
 */
#include "Rimlo/shell/OpenPanelGate.h"

#include <QFileDialog>
#include <memory>

#include "foundation/logging/Logger.h"

namespace rimlo {

bool NSOpenPanelAllowed = false;

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/BlackMagic");
  return instance;
}

QFileDialog::FileMode fileMode(const OpenPanelOptions& options) {
  // With both files and directories allowed, the dialog picks files. In folder mode the multiple
  // selection option is not consulted.
  if (!options.canChooseFiles && options.canChooseDirectories) return QFileDialog::Directory;
  return options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile;
}

}  // namespace

void beginOpenPanel(const OpenPanelOptions& options, std::function<void(const OpenPanelResult&)> completion) {
  logger().info("Invoking swizzled implementation of NSOpenPanel.begin.");
  if (!NSOpenPanelAllowed) {
    logger().notice("NSOpenPanelAllowed is false, not opening the open panel completion as if the user cancelled.");
    completion(OpenPanelResult{});
    return;
  }

  auto* dialog = new QFileDialog(options.parent, options.title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(fileMode(options));
  if (!options.directory.empty()) dialog->setDirectory(QString::fromStdString(options.directory.string()));
  if (!options.nameFilters.isEmpty()) dialog->setNameFilters(options.nameFilters);
  // Whichever comes first answers: the user's choice, or the dialog's going with its parent.
  auto pending = std::make_shared<std::function<void(const OpenPanelResult&)>>(std::move(completion));
  auto answer = [pending](const OpenPanelResult& result) {
    if (!*pending) return;
    // Taken out and cleared before the call, so a completion that destroys the dialog cannot set
    // off a second answer.
    auto call = std::move(*pending);
    *pending = nullptr;
    call(result);
  };
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int code) {
    OpenPanelResult result;
    if (code == QDialog::Accepted) {
      result.response = OpenPanelResponse::ok;
      for (const QString& file : dialog->selectedFiles()) result.urls.emplace_back(file.toStdString());
    }
    answer(result);
  });
  // Uses no context object and does not capture the dialog, which is already being destroyed.
  // After a normal close this still runs, but finds the callback spent.
  QObject::connect(dialog, &QObject::destroyed, [answer] { answer(OpenPanelResult{}); });
  // Modeless, as the folder picker's panel is: the rest of the program goes on while it stands.
  dialog->setWindowModality(Qt::NonModal);
  dialog->show();
  logger().notice("Swizzled implementation of NSOpenPanel.begin did forward call.");
}

}  // namespace rimlo
