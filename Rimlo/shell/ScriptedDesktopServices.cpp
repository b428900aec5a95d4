#include "Rimlo/shell/ScriptedDesktopServices.h"

#include <algorithm>

namespace rimlo {

void ScriptedDesktopServices::answerNext(std::string title) {
  answers_.push_back(std::move(title));
}

std::size_t ScriptedDesktopServices::runAlert(const Alert& alert) {
  alerts_.push_back(alert);
  if (onAlert) onAlert(alert);
  if (answers_.empty()) return 0;
  const std::string title = std::move(answers_.front());
  answers_.pop_front();
  const auto found = std::find(alert.buttons.begin(), alert.buttons.end(), title);
  // A scripted title the alert does not offer is a mistake of the script; the default button stands in.
  return found == alert.buttons.end() ? 0 : static_cast<std::size_t>(found - alert.buttons.begin());
}

void ScriptedDesktopServices::openUrl(const QUrl& url) {
  if (onOpenUrl) onOpenUrl(url);
  openedUrls_.push_back(url);
}

void ScriptedDesktopServices::openCameraPrivacySettings() {
  if (cameraPrivacySettingsAvailable) ++cameraPrivacySettingsOpened_;
}

void ScriptedDesktopServices::revealFile(const std::filesystem::path& file) {
  revealedFiles_.push_back(file);
}

}  // namespace rimlo
