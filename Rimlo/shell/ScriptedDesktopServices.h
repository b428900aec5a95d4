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

  std::size_t runAlert(const Alert& alert) override;
  void openUrl(const QUrl& url) override;
  void revealFile(const std::filesystem::path& file) override;
  bool canOpenCameraPrivacySettings() const override { return hasCameraPrivacySettings; }
  void openCameraPrivacySettings() override { ++cameraPrivacySettingsOpened; }

  // What canOpenCameraPrivacySettings() answers, and how often the settings were opened.
  bool hasCameraPrivacySettings = true;
  int cameraPrivacySettingsOpened = 0;

  const std::vector<Alert>& alerts() const { return alerts_; }
  const std::vector<QUrl>& openedUrls() const { return openedUrls_; }
  const std::vector<std::filesystem::path>& revealedFiles() const { return revealedFiles_; }

 private:
  std::deque<std::string> answers_;
  std::vector<Alert> alerts_;
  std::vector<QUrl> openedUrls_;
  std::vector<std::filesystem::path> revealedFiles_;
};

}  // namespace rimlo
