/*
 * Supplies the picture, help page and texts of one step; the base class runs its state, controls
 * and completion.
 */
#include "Rimlo/onboarding/steps/ReconnectDeviceView.h"

#include "Rimlo/support/SupportLinks.h"

namespace rimlo {

ReconnectDeviceView::ReconnectDeviceView(StepServices& services, State state, ExternalDeviceRef device, QWidget* parent)
    : OnboardingStepView(services,
                         {ImageResources::image(ImageResources::reconnectCable), 24, 0,
                          HelpPage{"Onboarding Reconnect Device", &SupportLinks::connectDeviceHelpURL}, false},
                         std::move(state), false, std::move(device), parent) {
  // Comes last because it calls refreshTexts(), which reads the device stored by the base.
  finishSetUp();
}

void ReconnectDeviceView::refreshTexts() {
  // Without a known model the title reads "Reconnect your iPhone".
  const QString kind = kindWord(device(), "iPhone");
  frame()->title()->setText(tr("Reconnect your %1").arg(kind));
  frame()->message()->setText(
      tr("You must unplug and replug the cable in order for Rimlo to access the %1.").arg(kind));
}

}  // namespace rimlo
