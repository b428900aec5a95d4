/*
 * Supplies the picture, help page and texts of the connect step, with no device to name yet, and
 * uses the caller's peek function to decide whether completion skips ahead.
 */
#include "Rimlo/onboarding/steps/ConnectDeviceView.h"

#include "Rimlo/support/SupportLinks.h"

namespace rimlo {

ConnectDeviceView::ConnectDeviceView(StepServices& services, bool showOverride, State state,
                                     PeekNextPhase peekNextPhase, QWidget* parent)
    : OnboardingStepView(services,
                         {ImageResources::image(ImageResources::connectCable), 16, 8,
                          HelpPage{"Onboarding Connect Device", &SupportLinks::connectDeviceHelpURL}, true},
                         std::move(state), showOverride, nullptr, parent),
      peekNextPhase_(std::move(peekNextPhase)) {
  finishSetUp();
}

void ConnectDeviceView::refreshTexts() {
  frame()->title()->setText(tr("Connect and unlock"));
  frame()->message()->setText(tr("Connect an iPhone or iPad to this computer using a cable, then unlock the device."));
}

// Without a peek function, or when it yields no phase, the answer is false; a following
// allowAccessoryPopup is the one case that gives true.
bool ConnectDeviceView::movesOnAtOnce() {
  if (!peekNextPhase_) return false;
  const auto next = peekNextPhase_();
  return next && next->kind() == DeviceOnboardingPhase::Kind::allowAccessoryPopup;
}

}  // namespace rimlo
