/*
 * Gives the shared step view its trust picture and its texts, which name the kind of device.
 */
#include "Rimlo/onboarding/steps/TrustDeviceView.h"

namespace rimlo {

TrustDeviceView::TrustDeviceView(StepServices& services, bool showOverride, State state, ExternalDeviceRef device,
                                 QWidget* parent)
    : OnboardingStepView(services, {ImageResources::image(ImageResources::trustMac), 24, 0, std::nullopt, true},
                         std::move(state), showOverride, std::move(device), parent) {
  // Called in this constructor's body because only from here on does a virtual call reach this
  // class's refreshTexts().
  finishSetUp();
}

void TrustDeviceView::refreshTexts() {
  const QString kind = kindWord(device(), "iPhone");
  frame()->title()->setText(tr("Tap trust on your %1").arg(kind));
  frame()->message()->setText(
      tr("Allow your %1 to connect to this computer. You need to enter the passcode after tapping trust.").arg(kind));
}

}  // namespace rimlo
