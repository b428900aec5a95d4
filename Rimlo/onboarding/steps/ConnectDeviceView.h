#pragma once
#include <functional>
#include <optional>

#include "Rimlo/onboarding/steps/OnboardingStepView.h"

namespace rimlo {

// "Connect and unlock": the flow shows it while it waits for a usable device. Continue (when the
// computer cannot see a device's partly connected states) or the spinner, and the help link to the
// connect-device page. On completion it first looks at the phase that would follow: when that is
// the accessory prompt it moves on at once, without the mark, so that the next step follows the
// sound while the prompt is up. Main thread only.
class ConnectDeviceView final : public OnboardingStepView {
  Q_OBJECT

 public:
  // The phase that would follow now, without moving there (the flow's nextPhase()).
  using PeekNextPhase = std::function<std::optional<DeviceOnboardingPhase>()>;

  ConnectDeviceView(StepServices& services, bool showOverride, State state, PeekNextPhase peekNextPhase,
                    QWidget* parent = nullptr);

 protected:
  void refreshTexts() override;
  bool movesOnAtOnce() override;

 private:
  PeekNextPhase peekNextPhase_;
};

}  // namespace rimlo
