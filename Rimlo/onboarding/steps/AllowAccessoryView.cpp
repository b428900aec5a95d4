/*
 * Supplies the picture and wording of the step that waits for a held-back device; it names no help
 * page, and refreshTexts() fits the message to the device through kindWord().
 */
#include "Rimlo/onboarding/steps/AllowAccessoryView.h"

namespace rimlo {

AllowAccessoryView::AllowAccessoryView(StepServices& services, State state, ExternalDeviceRef device, QWidget* parent)
    : OnboardingStepView(services, {handPicture(HandBadge::usb), 24, 0, std::nullopt, false}, std::move(state), false,
                         std::move(device), parent) {
  finishSetUp();
}

void AllowAccessoryView::refreshTexts() {
  frame()->title()->setText(tr("Allow accessory to connect"));
  frame()->message()->setText(tr("Click allow on your computer so the %1 can send data to your computer.")
                                  .arg(kindWord(device(), "iPhone or iPad")));
}

}  // namespace rimlo
