#pragma once

namespace rimlo {

class AppleMobileDeviceNotificationReceiver;
class DesktopServices;
class FeedbackGenerator;
class Metrics;
class StepScheduler;
class SupportLinks;
class UserDefaults;
namespace platform {
class CameraAccess;
}

// The success sound of a completed step. Main thread only.
class StepSound {
 public:
  virtual ~StepSound() = default;
  // Gets the sound ready, so that play() sounds at once; nothing without a sound.
  virtual void prepareToPlay() = 0;
  // Plays it once from its start; nothing without a sound.
  virtual void play() = 0;
};

// The process's chime (the feedback generator) as a step's sound. `feedback` outlives it.
class FeedbackSound final : public StepSound {
 public:
  explicit FeedbackSound(FeedbackGenerator& feedback) : feedback_(feedback) {}
  void prepareToPlay() override;
  void play() override;

 private:
  FeedbackGenerator& feedback_;
};

// What the onboarding steps are made with: the flow's scheduler and the process's services. Every
// part outlives the steps made with it. Main thread only.
struct StepServices {
  StepScheduler& scheduler;
  StepSound& sound;
  // "Help Clicked" and the model step's help events.
  Metrics& metrics;
  // The help pages and the helper alert.
  SupportLinks& links;
  // The camera settings panel.
  DesktopServices& desktop;
  // Asked for access each time the camera step comes on screen.
  platform::CameraAccess& camera;
  // The per-device settings the model step writes.
  UserDefaults& settings;
  // The mobile-device records the model step describes in a breadcrumb when matching fails.
  const AppleMobileDeviceNotificationReceiver& receiver;
};

}  // namespace rimlo
