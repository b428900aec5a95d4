/*
 * Asks for camera access whenever the step is shown and offers the desktop's camera settings once
 * the state is failed. The constructor adds the settings button to the base's controls before
 * finishSetUp(), because stateApplied() dereferences it.
 */
#include "Rimlo/onboarding/steps/CameraPermissionView.h"

#include "Rimlo/shell/DesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "platform/CameraAccess.h"

namespace rimlo {

CameraPermissionView::CameraPermissionView(StepServices& services, State state, ExternalDeviceRef device,
                                           QWidget* parent)
    : OnboardingStepView(services,
                         {handPicture(HandBadge::camera), 16, 0,
                          HelpPage{"Onboarding Camera Permission", &SupportLinks::cameraPermissionHelpURL}, false},
                         std::move(state), false, std::move(device), parent),
      openSettings_(new QPushButton(tr("Open Settings"), controls_)) {
  controlsLayout_->insertWidget(0, openSettings_, 0, Qt::AlignHCenter);
  connect(openSettings_, &QPushButton::clicked, this, [this] { services_.desktop.openCameraPrivacySettings(); });
  finishSetUp();
}

void CameraPermissionView::refreshTexts() {
  frame()->title()->setText(tr("Grant camera permission"));
  frame()->message()->setText(tr("Camera access is required to allow Rimlo to capture the screen of the %1.")
                                  .arg(kindWord(device(), "iPhone")));
}

// A pending step gets 16, any other state 12, so the inset shrinks by 4 when the step fails.
int CameraPermissionView::bottomInsetFor(const State& state) const {
  return state.kind() == State::Kind::pending ? 16 : 12;
}

void CameraPermissionView::stepShown() {
  services_.camera.requestAccess();
}

// While not failed, the spinner shows and the button is hidden. Once failed, the spinner goes, and
// the button appears if the desktop has a camera panel.
void CameraPermissionView::stateApplied() {
  const bool failed = state().kind() == State::Kind::failed;
  // The button takes the spinner's place; where the desktop has no camera panel neither shows.
  spinner()->setVisible(!failed);
  openSettings_->setVisible(failed && services_.desktop.hasCameraPrivacySettings());
}

}  // namespace rimlo
