#pragma once
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>

#include "Rimlo/onboarding/DeviceOnboardingView.h"
#include "Rimlo/status/StatusMenu.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "platform/LoginItem.h"

namespace rimlo {

class ActivationPolicy;
class DeviceWindowOpener;
class Metrics;
class UserDefaults;

// The one window onboarding runs in, titled "Rimlo" (a title bar here cannot turn transparent, and
// an empty title blanks the taskbar entry): decorated by the window manager with close and
// minimise, fixed to its flow's size, centred, and moved by a drag on its background.
//
// open() pauses the window opener for as long as the window is up and sends "Onboarding Started".
// The window ends once: when the flow reaches ready (completed fully) or when the user closes it.
// Then it goes (by deleteLater), the opener is resumed (with the device only after a full run of
// connectDevice), and a full run sends "Onboarding Completed"; a full first run also sets
// "didCompleteOnboarding" and registers the login item. Main thread only.
class OnboardingWindow final : public QWidget {
  Q_OBJECT

 public:
  // What every window is made with; everything named outlives the windows (close() the open one
  // before any of it goes).
  struct Environment {
    // A new observer for each window.
    std::function<std::shared_ptr<DeviceOnboardingObserver>()> makeObserver;
    std::function<StepServices(StepScheduler&)> makeStepServices;
    Metrics& metrics;
    UserDefaults& settings;
    ActivationPolicy& activationPolicy;
    platform::LoginItem& loginItem;
    // The steps' timers.
    Clock& clock;
    Executor& main;
    // Empty: WelcomeView::defaultClip().
    QString welcomeClip = {};
    LittleVideoPlayer::Pace clipPace = LittleVideoPlayer::Pace::realTime;
  };

  // Shows the one onboarding window in `variant` (`device` for connectDevice), pausing `opener`
  // (which must outlive the window); when one is open already, only brings it to the front.
  static void open(const Environment& environment, OnboardingVariant variant, ExternalDeviceRef device,
                   DeviceWindowOpener& opener);
  // The open window, or null.
  static OnboardingWindow* current();
  // Ends the open window as a close by the user does, and deletes it at once (shutdown).
  static void close();

  DeviceOnboardingView* flow() const { return flow_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  OnboardingWindow(OnboardingRun run, const Environment& environment, std::function<void(bool)> completion);
  void end(bool fullyCompleted);

  const Logger logger_ = Logger::app("OnboardingWindow");
  std::function<void(bool)> completion_;
  DeviceOnboardingView* flow_;
  // The window ends once: a second completion (two moves due together, a close after ready) does
  // nothing.
  bool ended_ = false;
};

}  // namespace rimlo
