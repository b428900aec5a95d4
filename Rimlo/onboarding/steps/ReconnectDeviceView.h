#pragma once
#include "Rimlo/onboarding/steps/OnboardingStepView.h"

namespace rimlo {

// "Reconnect your …": the cable must be unplugged and plugged in again. The spinner and the help
// link to the connect-device page; no Continue. Main thread only.
class ReconnectDeviceView final : public OnboardingStepView {
  Q_OBJECT

 public:
  ReconnectDeviceView(StepServices& services, State state, ExternalDeviceRef device, QWidget* parent = nullptr);

 protected:
  void refreshTexts() override;
};

}  // namespace rimlo
