#pragma once
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string_view>

#include "Rimlo/interface/ImageResources.h"
#include "Rimlo/onboarding/DeviceOnboardingPhase.h"
#include "Rimlo/onboarding/steps/OnboardingStepFrame.h"
#include "Rimlo/onboarding/steps/StepServices.h"

namespace rimlo {

class SupportLinks;

// The word a step's texts name its device by: the family of the device's model, or `fallback` for
// no device or one whose model is not known yet.
QString kindWord(const ExternalDeviceRef& device, std::string_view fallback);

// What the state-driven onboarding steps share (Connect, Trust, Reconnect, Camera, Allow accessory):
// the frame, the completion mark, the Continue button or the spinner, the help link, and the
// reactions. The flow gives each step the newest state of its phase through setState().
//
// - When the step comes on screen it prepares the success sound; a step with a help link fades the
//   link in 5 s later.
// - When the state changes into completed (not when the step is made completed): the sound plays,
//   the mark sweeps in along the spring and 1 s later the step asks to move on, with its
//   showOverride; Continue asks at once with true, silently.
// - A help click sends "Help Clicked" with the step's "Variant", then opens the step's page.
//
// Delayed work runs on the flow's scheduler and reaches the step through a guard: what falls due
// after the step is gone does nothing. Main thread only.
class OnboardingStepView : public QWidget {
  Q_OBJECT

 public:
  using State = DeviceOnboardingPhase::State;
  static constexpr std::chrono::milliseconds kHelpLinkDelay{5000};
  static constexpr std::chrono::milliseconds kMoveDelay{1000};

  // The flow's newest state for the shown phase.
  void setState(State state);
  const State& state() const { return state_; }
  // Continue instead of the spinner (Connect and Trust; the others ignore it).
  void setShowOverride(bool showOverride);
  bool showOverride() const { return showOverride_; }
  // The device the texts name; read again for every text.
  void setDevice(ExternalDeviceRef device);
  const ExternalDeviceRef& device() const { return device_; }

  // The step's own view state: the mark's end angle (0, then −360 for good at the first completion)
  // and the help link's fade (0, then 1).
  double checkmarkMask() const { return checkmarkMask_; }
  double showHelpButton() const { return showHelpButton_; }
  // The opacities the state asks for: of Continue or the spinner, and of the help link (0 on a
  // step without one).
  double primaryControlOpacity() const;
  double helpLinkOpacity() const;
  bool hasHelpLink() const { return help_.has_value(); }
  int bottomInset() const { return frame_->bottomInset(); }

  OnboardingStepFrame* frame() const { return frame_; }
  // Shown when showOverride() holds, else hidden.
  QPushButton* continueButton() const { return continue_; }
  // Shown when showOverride() does not hold, else hidden.
  ProgressSpinner* spinner() const { return spinner_; }
  // Null on a step without a help link.
  QPushButton* helpLink() const { return helpLink_; }

 signals:
  // The step is done: the flow records `confirmed` as the step's override (Connect, Trust; always
  // false from the other steps) and moves to the next phase.
  void moveToNextPhase(bool confirmed);

 protected:
  struct HelpPage {
    const char* variant;  // the "Variant" of "Help Clicked"
    const QUrl& (SupportLinks::*page)();
  };
  struct Layout {
    QImage picture;
    int bottomInset = 0;
    int spacerMinimum = 0;
    std::optional<HelpPage> help;
    bool hasOverride = false;  // Connect and Trust
  };

  // `state` is the state the step starts in: a step made completed does not react to it.
  OnboardingStepView(StepServices& services, Layout layout, State state, bool showOverride, ExternalDeviceRef device,
                     QWidget* parent);
  // Every subclass calls it at the end of its constructor: texts and controls follow the state.
  void finishSetUp();

  // The title and the message, from device(); called whenever something they show may have changed.
  virtual void refreshTexts() = 0;
  // The bottom inset for `state` (the layout's by default).
  virtual int bottomInsetFor(const State& state) const;
  // Whether a completion moves on at once, without the mark and the wait (the Connect step's peek).
  virtual bool movesOnAtOnce() { return false; }
  // When the step comes on screen, after the sound is prepared.
  virtual void stepShown() {}
  // After the controls followed a new state.
  virtual void stateApplied() {}

  void showEvent(QShowEvent* event) override;

  StepServices& services_;
  QWidget* controls_;            // the stack in the status area
  QVBoxLayout* controlsLayout_;  // Continue or spinner, then the help link

 private:
  void applyState(bool animated);
  void complete();
  void fadeInHelpLink();
  void helpClicked();

  const std::optional<HelpPage> help_;
  const bool hasOverride_;
  const int layoutBottomInset_;
  OnboardingStepFrame* frame_;
  QPushButton* continue_;
  ProgressSpinner* spinner_;
  QPushButton* helpLink_ = nullptr;
  State state_;
  bool showOverride_;
  ExternalDeviceRef device_;
  double checkmarkMask_ = 0;
  double showHelpButton_ = 0;
};

}  // namespace rimlo
