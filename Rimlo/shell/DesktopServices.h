#pragma once
#include <QUrl>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace rimlo {

// A modal alert: a headline, a line of detail and its buttons.
struct Alert {
  enum class Style { informational, warning, critical };

  Style style = Style::informational;
  std::string message;
  std::string informativeText;
  // In order: the first is the default button (Enter) and stands rightmost, the next ones to its
  // left, as desktops place an alert's buttons. None gives one "OK" button.
  std::vector<std::string> buttons;
  // The button Escape and the window's close button choose; none: the alert stays until a button is
  // clicked (a one-button alert is always dismissable).
  std::optional<std::size_t> cancelButton;
  // The window the alert stands over, centred; none: the active window.
  QWidget* parent = nullptr;
};

// What the application asks of the desktop: alerts, links and showing files. Main thread only.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Shows `alert` modally and returns the index of the chosen button (0 for the first).
  virtual std::size_t runAlert(const Alert& alert) = 0;
  // Opens `url` with the user's program for it (a browser, the mail program for "mailto:"). Whether
  // that worked is not known: nothing is reported.
  virtual void openUrl(const QUrl& url) = 0;
  // Shows `file` selected in the file manager, or at least its folder. Returns at once.
  virtual void revealFile(const std::filesystem::path& file) = 0;
  // Whether the desktop has a settings panel for cameras that openCameraPrivacySettings() can open;
  // where it has none, a button for it is hidden.
  virtual bool hasCameraPrivacySettings() const = 0;
  // Opens the desktop's camera settings, where this program's access is granted or refused. Returns
  // at once; nothing is reported, and nothing happens where hasCameraPrivacySettings() is false.
  virtual void openCameraPrivacySettings() = 0;
};

// Whether a desktop session named `currentDesktop` (XDG_CURRENT_DESKTOP: names separated by colons)
// has the camera panel we open: GNOME's, when its settings program is installed.
bool desktopHasCameraPanel(std::string_view currentDesktop, bool hasGnomeControlCenter);

}  // namespace rimlo
