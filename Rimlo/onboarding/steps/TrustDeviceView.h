#pragma once
#include "Rimlo/onboarding/steps/OnboardingStepView.h"

namespace rimlo {

// "Tap trust on your …": the device asks whether to trust this computer (usbmuxd's pairing request
// makes it ask); tapping Trust pairs it, which completes the step. Continue or the spinner; no help
// link. Main thread only.
class TrustDeviceView final : public OnboardingStepView {
  Q_OBJECT

 public:
  TrustDeviceView(StepServices& services, bool showOverride, State state, ExternalDeviceRef device,
                  QWidget* parent = nullptr);

 protected:
  void refreshTexts() override;
};

}  // namespace rimlo
