#pragma once
#include <deque>
#include <functional>
#include <vector>

#include "Rimlo/shell/DesktopServices.h"

namespace rimlo {

// Desktop services that show nothing: each alert is answered from a script and every request is
// kept, so that tests (and runs without a desktop) can drive what the user would choose. Main thread only.
class ScriptedDesktopServices final : public DesktopServices {
 public:
  // Answers the next alert with the button titled `title`; alerts beyond the script choose their first button.
  void answerNext(std::string title);
  // Called for every alert shown, before it is answered.
  std::function<void(const Alert&)> onAlert;
  // Called for every link opened, before it is kept.
  std::function<void(const QUrl&)> onOpenUrl;
  // Whether the scripted desktop has a camera settings panel (by default it has).
  bool cameraPrivacySettingsAvailable = true;

  std::size_t runAlert(const Alert& alert) override;
  void openUrl(const QUrl& url) override;
  void revealFile(const std::filesystem::path& file) override;
  bool hasCameraPrivacySettings() const override { return cameraPrivacySettingsAvailable; }
  // Counted (cameraPrivacySettingsOpened()) where the panel is available.
  void openCameraPrivacySettings() override;

  const std::vector<Alert>& alerts() const { return alerts_; }
  const std::vector<QUrl>& openedUrls() const { return openedUrls_; }
  const std::vector<std::filesystem::path>& revealedFiles() const { return revealedFiles_; }
  int cameraPrivacySettingsOpened() const { return cameraPrivacySettingsOpened_; }

 private:
  std::deque<std::string> answers_;
  std::vector<Alert> alerts_;
  std::vector<QUrl> openedUrls_;
  std::vector<std::filesystem::path> revealedFiles_;
  int cameraPrivacySettingsOpened_ = 0;
};

}  // namespace rimlo
