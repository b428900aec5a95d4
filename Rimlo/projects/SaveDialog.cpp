#include "Rimlo/projects/SaveDialog.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace rimlo {

namespace {

// The proposed name with its suffix. Qt adds the default suffix to the name in the field only when
// nothing of that name is a folder relative to the process's working directory: a program started
// from a folder holding "Rimlo/" saved its "Rimlo" export without one.
QString proposedName(const SaveDialogOptions& options) {
  if (options.defaultSuffix.isEmpty() || options.defaultName.isEmpty() ||
      options.defaultName.endsWith(QLatin1Char('.') + options.defaultSuffix)) {
    return options.defaultName;
  }
  return options.defaultName + QLatin1Char('.') + options.defaultSuffix;
}

}  // namespace

void QtSaveDialog::begin(const SaveDialogOptions& options, std::function<void(const SaveDialogResult&)> completion) {
  auto* dialog = new QFileDialog(options.parent, options.title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (!options.nameFilters.isEmpty()) dialog->setNameFilters(options.nameFilters);
  if (!options.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(options.defaultSuffix);
  if (options.directory) dialog->setDirectory(QString::fromStdString(options.directory->string()));
  if (!options.identifier.isEmpty()) dialog->setObjectName(options.identifier);
  dialog->selectFile(proposedName(options));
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
