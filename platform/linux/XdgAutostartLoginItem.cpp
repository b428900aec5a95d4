#include "platform/linux/XdgAutostartLoginItem.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>

#include "foundation/logging/Logger.h"
#include "rimlo/BuildConfig.h"

namespace rimlo::platform {
namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("platform/LoginItem");
  return instance;
}

std::optional<std::string> runningExecutable() {
  std::array<char, 4096> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::nullopt;
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  // A program replaced while it runs is named "<path> (deleted)": that file cannot be started.
  if (path.ends_with(" (deleted)")) return std::nullopt;
  return path;
}

bool isFile(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  return info.exists() && info.isFile();
}

// The keys of an entry's "[Desktop Entry]" group; other groups and comments are skipped.
std::map<std::string, std::string> desktopEntryKeys(const std::string& path) {
  std::map<std::string, std::string> keys;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return keys;
  bool inGroup = false;
  // An autostart entry is a few hundred bytes; a huge file is read no further than this.
  for (int lines = 0; lines < 10000 && !file.atEnd(); ++lines) {
    const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.indexOf('=');
    if (equals <= 0) continue;
    keys.emplace(line.left(equals).trimmed().toStdString(), line.mid(equals + 1).trimmed().toStdString());
  }
  return keys;
}

bool entryEnabled(const std::string& path) {
  const auto keys = desktopEntryKeys(path);
  if (auto hidden = keys.find("Hidden"); hidden != keys.end() && hidden->second == "true") return false;
  if (auto enabled = keys.find("X-GNOME-Autostart-enabled"); enabled != keys.end() && enabled->second == "false") {
    return false;
  }
  return true;
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::string identifier, std::string name,
                                             std::optional<std::string> executable, Folders folders)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      executable_(std::move(executable)),
      folders_(std::move(folders)) {}

XdgAutostartLoginItem::Folders XdgAutostartLoginItem::foldersFromEnvironment() {
  Folders folders;
  if (const char* home = std::getenv("XDG_CONFIG_HOME"); home != nullptr && *home == '/') {
    folders.configHome = home;
  } else {
    folders.configHome = QDir::homePath().toStdString() + "/.config";
  }
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  const QString list = dirs != nullptr && *dirs != '\0' ? QString::fromLocal8Bit(dirs) : QStringLiteral("/etc/xdg");
  for (const QString& dir : list.split(':', Qt::SkipEmptyParts)) {
    // Relative entries are invalid and ignored, as the base-directory rules say.
    if (dir.startsWith('/')) folders.configDirs.push_back(dir.toStdString());
  }
  return folders;
}

std::unique_ptr<XdgAutostartLoginItem> XdgAutostartLoginItem::forRunningProgram() {
  return std::make_unique<XdgAutostartLoginItem>(build::kBundleIdentifier, build::kAppName, runningExecutable(),
                                                 foldersFromEnvironment());
}

std::string XdgAutostartLoginItem::userEntryPath() const {
  return folders_.configHome + "/autostart/" + identifier_ + ".desktop";
}

std::optional<std::string> XdgAutostartLoginItem::systemEntryPath() const {
  for (const auto& dir : folders_.configDirs) {
    const std::string path = dir + "/autostart/" + identifier_ + ".desktop";
    if (isFile(path)) return path;
  }
  return std::nullopt;
}

std::string XdgAutostartLoginItem::execValue(const std::string& executable) {
  // The argument quoted (always: quoting a plain path is valid too), with the four characters that
  // keep a meaning inside quotes escaped.
  std::string quoted = "\"";
  for (const char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Then the string escapes of every value, and field codes: "%" stands for itself only doubled.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value + " --launched-as-login-item";
}

void XdgAutostartLoginItem::write(const std::string& contents) const {
  const QString path = QString::fromStdString(userEntryPath());
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) throw LoginItemError("Cannot create the folder " + folder.toStdString());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    throw LoginItemError("Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
  }
  file.write(contents.data(), static_cast<qint64>(contents.size()));
  if (!file.commit()) {
    throw LoginItemError("Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
  }
}

void XdgAutostartLoginItem::registerItem() {
  if (!executable_) throw LoginItemError("The running program cannot be named");
  write("[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" + execValue(*executable_) +
        "\nX-GNOME-Autostart-enabled=true\n");
  logger().log("Wrote the autostart entry %{public}s", userEntryPath());
}

void XdgAutostartLoginItem::unregisterItem() {
  if (systemEntryPath()) {
    // Removing our file would let the system's entry start the program again.
    write("[Desktop Entry]\nType=Application\nName=" + name_ + "\nHidden=true\n");
    logger().log("Hid the system's autostart entry with %{public}s", userEntryPath());
    return;
  }
  QFile file(QString::fromStdString(userEntryPath()));
  if (file.exists() && !file.remove()) {
    throw LoginItemError("Cannot remove " + userEntryPath() + ": " + file.errorString().toStdString());
  }
  logger().log("Removed the autostart entry %{public}s", userEntryPath());
}

LoginItemStatus XdgAutostartLoginItem::status() {
  if (!executable_) return LoginItemStatus::notFound;
  std::optional<std::string> effective;
  if (isFile(userEntryPath())) {
    effective = userEntryPath();
  } else {
    effective = systemEntryPath();
  }
  if (!effective) return LoginItemStatus::notRegistered;
  return entryEnabled(*effective) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

}  // namespace rimlo::platform
