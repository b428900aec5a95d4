#include "Rimlo/projects/SaveDialog.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace rimlo {

void QtSaveDialog::begin(const SaveDialogOptions& options, std::function<void(const SaveDialogResult&)> completion) {
  auto* dialog = new QFileDialog(options.parent, options.title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (!options.nameFilters.isEmpty()) dialog->setNameFilters(options.nameFilters);
  if (!options.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(options.defaultSuffix);
  if (options.directory) dialog->setDirectory(QString::fromStdString(options.directory->string()));
  if (!options.identifier.isEmpty()) dialog->setObjectName(options.identifier);
  dialog->selectFile(options.defaultName);
  // Answered once, whichever way the dialog ends (its parent's going included).
  auto answer = std::make_shared<std::function<void(const SaveDialogResult&)>>(std::move(completion));
  auto once = [answer](const SaveDialogResult& result) {
    if (!*answer) return;
    auto call = std::move(*answer);
    *answer = nullptr;
    call(result);
  };
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, once](int code) {
    const QStringList files = dialog->selectedFiles();
    if (code == QDialog::Accepted && !files.isEmpty()) {
      once({SaveDialogResult::Kind::chosen, files.front().toStdString(), nullptr});
    } else {
      once({SaveDialogResult::Kind::cancelled, {}, nullptr});
    }
  });
  QObject::connect(dialog, &QObject::destroyed, [once] { once({SaveDialogResult::Kind::cancelled, {}, nullptr}); });
  dialog->open();
}

}  // namespace rimlo
