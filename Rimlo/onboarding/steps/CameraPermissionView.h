#pragma once
#include "Rimlo/onboarding/steps/OnboardingStepView.h"

namespace rimlo {

// "Grant camera permission": this program may not capture video yet. Each time it comes on screen
// it asks for camera access; once access was refused it offers "Open Settings" (the desktop's camera
// panel, hidden where the desktop has none) in place of the spinner. The help link goes to the
// camera-permission page. Main thread only.
class CameraPermissionView final : public OnboardingStepView {
  Q_OBJECT

 public:
  CameraPermissionView(StepServices& services, State state, ExternalDeviceRef device, QWidget* parent = nullptr);

  // Shown only while the state is failed and the desktop has a camera panel.
  QPushButton* openSettingsButton() const { return openSettings_; }

 protected:
  void refreshTexts() override;
  int bottomInsetFor(const State& state) const override;
  void stepShown() override;
  void stateApplied() override;

 private:
  QPushButton* openSettings_;
};

}  // namespace rimlo
