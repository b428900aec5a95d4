#pragma once
#include "Rimlo/onboarding/steps/OnboardingStepView.h"

namespace rimlo {

// "Allow accessory to connect": the computer's USB protection holds the device back until the user
// allows it. The hand with a USB badge, the spinner, no buttons; it completes once the protection
// lets the device in. Main thread only.
class AllowAccessoryView final : public OnboardingStepView {
  Q_OBJECT

 public:
  AllowAccessoryView(StepServices& services, State state, ExternalDeviceRef device, QWidget* parent = nullptr);

 protected:
  void refreshTexts() override;
};

}  // namespace rimlo
