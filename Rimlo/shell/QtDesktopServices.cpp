/*
 * Carries out desktop requests with Qt: alerts as message boxes, links through the desktop's
 * handler, files over D-Bus and camera settings as a separate process. Only the alert waits for
 * the user. Revealing a file asks the file manager first and falls back to opening the folder when
 * there is no bus or the call fails. Failures end up in the log and are not returned to the
 * caller.
 */
#include "Rimlo/shell/QtDesktopServices.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <cstdlib>

#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {
const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/DesktopServices");
  return instance;
}

QMessageBox::Icon iconOf(Alert::Style style) {
  switch (style) {
    case Alert::Style::informational:
      return QMessageBox::Information;
    case Alert::Style::warning:
      return QMessageBox::Warning;
    case Alert::Style::critical:
      return QMessageBox::Critical;
  }
  return QMessageBox::Information;
}

QUrl folderOf(const std::filesystem::path& file) {
  return QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
}

void openWithDesktop(const QUrl& url) {
  // Logs the scheme alone, which keeps the rest of the link out of the log.
  if (!QDesktopServices::openUrl(url)) logger().error("The desktop could not open a link (%{public}s)", url.scheme());
}
}  // namespace

bool desktopHasCameraPanel(std::string_view currentDesktop, bool hasGnomeControlCenter) {
  if (!hasGnomeControlCenter) return false;
  const QStringList names = QString::fromUtf8(currentDesktop.data(), static_cast<qsizetype>(currentDesktop.size()))
                                .split(':', Qt::SkipEmptyParts);
  for (const QString& name : names) {
    // Compares whole names without regard to case: "ubuntu:GNOME" matches through its second name,
    // while "GNOME-Classic" alone does not.
    if (name.trimmed().compare("GNOME", Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QtDesktopServices::QtDesktopServices(QDBusConnection bus) : bus_(std::move(bus)) {}

std::size_t QtDesktopServices::runAlert(const Alert& alert) {
  QWidget* parent = alert.parent != nullptr ? alert.parent : QApplication::activeWindow();
  QMessageBox box(parent);
  box.setIcon(iconOf(alert.style));
  box.setWindowTitle(QApplication::applicationName());
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  std::vector<std::string> titles = alert.buttons;
  // Guarantees at least one button, which the front() calls below rely on.
  if (titles.empty()) titles.push_back("OK");
  // Buttons of one role keep the order they were added in, left to right: the last one goes in
  // first, so that the first, the default, ends up rightmost.
  std::vector<QPushButton*> buttons(titles.size(), nullptr);
  // The test comes before the decrement, so three titles give 2, 1, 0 and the unsigned index never
  // wraps inside the loop. Storing by index keeps `buttons` in the caller's order.
  for (std::size_t i = titles.size(); i-- > 0;) {
    buttons[i] = box.addButton(QString::fromStdString(titles[i]), QMessageBox::ActionRole);
  }
  box.setDefaultButton(buttons.front());
  // An index beyond the buttons sets no escape button, unless there is just one button, which then
  // takes that part.
  if (alert.cancelButton && *alert.cancelButton < buttons.size()) {
    box.setEscapeButton(buttons[*alert.cancelButton]);
  } else if (buttons.size() == 1) {
    box.setEscapeButton(buttons.front());
  }
  box.exec();
  // Compares pointers, so two buttons with the same title are still told apart.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return i;
  }
  // Only a button or the escape button ends the alert; closing it some other way counts as the escape.
  return alert.cancelButton.value_or(0);
}

void QtDesktopServices::openUrl(const QUrl& url) {
  openWithDesktop(url);
}

void QtDesktopServices::revealFile(const std::filesystem::path& file) {
  // Without a session to call, opening the folder is the nearest result.
  if (!bus_.isConnected()) {
    openWithDesktop(folderOf(file));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // The file goes as an encoded URL, so "a b.mov" is sent as "a%20b.mov".
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)}
       << QString();
  // Not waited for: a file manager that is slow to start must not hold the interface.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
  // The folder is worked out now and kept by value, since `file` is only a reference and may be
  // gone when the reply comes.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder = folderOf(file)] {
    if (watcher->isError()) {
      logger().info("No file manager showed the file (%{public}s); opening its folder",
                    watcher->error().name().toStdString());
      openWithDesktop(folder);
    }
    // Deleted later because this runs inside the watcher's own signal.
    watcher->deleteLater();
  });
}

bool QtDesktopServices::hasCameraPrivacySettings() const {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // A string_view must not be built from a null pointer, so an unset variable becomes an empty
  // name list.
  return desktopHasCameraPanel(desktop != nullptr ? desktop : "",
                               !QStandardPaths::findExecutable("gnome-control-center").isEmpty());
}

void QtDesktopServices::openCameraPrivacySettings() {
  if (!hasCameraPrivacySettings()) return;
  const QString program = QStandardPaths::findExecutable("gnome-control-center");
  // Started detached, so the settings program keeps running when this one quits.
  if (!QProcess::startDetached(program, {"camera"}))
    logger().error("The desktop's camera settings could not be opened");
}

}  // namespace rimlo
