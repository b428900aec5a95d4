#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/LoginItem.h"

namespace rimlo::platform {

// The login item as an XDG autostart entry "<identifier>.desktop": the user's in
// "$XDG_CONFIG_HOME/autostart", the system's in "autostart" of each of "$XDG_CONFIG_DIRS" (the
// first one holding the name counts). A user entry overrides a system one of the same name, so
// unregistering writes "Hidden=true" over a system entry and removes our own file otherwise. Files
// are written whole (QSaveFile): a crash leaves the old entry or the new one. No shell is run.
class XdgAutostartLoginItem final : public LoginItem {
 public:
  struct Folders {
    std::string configHome;               // $XDG_CONFIG_HOME
    std::vector<std::string> configDirs;  // $XDG_CONFIG_DIRS, in order
  };

  // `executable`: the program the entry starts; none when it cannot be named.
  XdgAutostartLoginItem(std::string identifier, std::string name, std::optional<std::string> executable,
                        Folders folders);
  // The running program (/proc/self/exe), the build's identifier and name, and the folders of the
  // environment (defaults "~/.config" and "/etc/xdg").
  static std::unique_ptr<XdgAutostartLoginItem> forRunningProgram();
  static Folders foldersFromEnvironment();

  void registerItem() override;
  void unregisterItem() override;
  LoginItemStatus status() override;

  // The user's entry.
  std::string userEntryPath() const;
  // The Exec line's value: the executable quoted by the Desktop Entry rules, then its string
  // escapes, with "--launched-as-login-item".
  static std::string execValue(const std::string& executable);

 private:
  std::optional<std::string> systemEntryPath() const;
  void write(const std::string& contents) const;

  const std::string identifier_;
  const std::string name_;
  const std::optional<std::string> executable_;
  const Folders folders_;
};

}  // namespace rimlo::platform
