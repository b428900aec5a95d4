#pragma once
#include <QUrl>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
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
  // Whether this desktop has camera privacy settings that openCameraPrivacySettings() can open.
  virtual bool canOpenCameraPrivacySettings() const { return false; }
  // Opens the desktop's camera privacy settings; nothing where there are none. Returns at once.
  virtual void openCameraPrivacySettings() {}
};

}  // namespace rimlo
