// The whole onboarding road in one program, for its on-screen test: the real sender, receiver and
// discovery over a simulated phone without a model that asks to be trusted, the camera permission
// not determined (answered "authorized" a second after it is asked), and the first-time onboarding
// window over a window opener. The program plays the phone's part: at each step it does what the
// step asks of the user's phone (plug it in, let it in, trust, plug it in again).
//
// It prints, once each step is on screen, "step <name> title x y w h status x y w h" in screen
// coordinates (the welcome screen: "step welcome button x y w h", once its button shows; the model
// step: "step model continue x y w h", its model chosen), then "ended entry <0|1>" when the window
// went, "events <name>=<count> …" and "opened <device>" when the opener opens its window.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Rimlo/bridge/AppleMobileDeviceNotificationSender.h"
#include "Rimlo/metrics/HttpAnalyticsTransport.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/onboarding/OnboardingWindow.h"
#include "Rimlo/onboarding/WelcomeView.h"
#include "Rimlo/onboarding/steps/AllowAccessoryView.h"
#include "Rimlo/onboarding/steps/CameraPermissionView.h"
#include "Rimlo/onboarding/steps/ConnectDeviceView.h"
#include "Rimlo/onboarding/steps/ReconnectDeviceView.h"
#include "Rimlo/onboarding/steps/SelectDeviceModelView.h"
#include "Rimlo/onboarding/steps/TrustDeviceView.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/windows/DeviceWindowOpener.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "VidlaneRimlo/bridge/VirtualDevicesFromEnvironment.h"
#include "VidlaneRimlo/discovery/ExternalDeviceDiscovery.h"
#include "VidlaneRimlo/discovery/ScreenCaptureDeviceList.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/notifications/NotificationCenter.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "platform/virtual/VirtualCameraAccess.h"
#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"
#include "tests/support/ProbeOutput.h"
#include "tests/support/TestKit.h"

namespace {

using namespace rimlo;
using namespace std::chrono_literals;

// Prints a device's id where a real host would open its window, and reports as many windows opened
// as devices given. It lists no device as having a window and ignores requests for onboarding.
class PrintingHost final : public DeviceWindowOpenerHost {
 public:
  long openWindows(const std::vector<ExternalDeviceRef>& devices) override {
    for (const auto& device : devices) test::say("opened " + QString::fromStdString(device->id()));
    return static_cast<long>(devices.size());
  }
  void openOnboarding(const ExternalDeviceRef&, DeviceWindowOpener&) override {}
  std::vector<std::string> windowDeviceIds() const override { return {}; }
};

const Bundle& bundle() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for whoever holds it.
  static const Bundle instance(
      {{"CFBundleName", "Rimlo"}, {"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "1"}},
      std::string("com.kestova.Rimlo-direct"));
  return instance;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Captures from before the services start, because the event counts printed at the end are read
  // back from these messages.
  LogCapture log;
  test::TestKit kit;
  NotificationCenter center;
  AppleMobileDeviceNotificationSender sender{kit.backends().makeMobileDeviceService()};
  AppleMobileDeviceNotificationReceiver receiver;
  ScreenCaptureDeviceList screens{&kit.devices()};
  SettingsUserRecordIdentity identity{kit.settings()};
  // The system clock is used here and below, so the polls, the camera's answer and the timers take
  // real time, unlike in the tests on a manual clock.
  Metrics metrics({kit.settings(), kit.pool(), Clock::system(), receiver, identity, HttpAnalyticsTransport::make()},
                  std::nullopt);
  sender.start(center);
  receiver.start(center);
  // exec() has not started yet, so events are processed by hand to let the first device
  // information arrive before discovery is made. After 500 rounds the program goes on without it.
  for (int i = 0; i < 500 && !receiver.hasDeviceInformation(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ExternalDeviceDiscovery::Environment environment;
  environment.receiver = &receiver;
  environment.captureDevices = &screens;
  auto discovery = ExternalDeviceDiscovery::make(kit.context(), environment);

  platform::VirtualCameraAccess& camera = kit.devices().cameraAccess();
  camera.setStatus(platform::CameraAuthorizationStatus::notDetermined);
  camera.answerRequestsWith(platform::CameraAuthorizationStatus::authorized, 1s, Clock::system());

  PrintingHost host;
  DeviceWindowOpener opener({kit.settings(), kit.pool(), MainQueue::main(), Clock::system(),
                             [] { return std::chrono::system_clock::now(); }, host},
                            discovery->devicesStream());
  ScriptedDesktopServices desktop;
  SupportLinks links{kit.settings(), bundle(), desktop};
  test::CountingSound sound;
  ActivationPolicy activation{kit.settings()};
  auto loginItem = platform::XdgAutostartLoginItem::forRunningProgram();

  // Holds two factories, one for the observer and one for the steps' services. Both capture main's
  // locals by reference, so these must outlive the window.
  OnboardingWindow::Environment onboarding{
      [&] {
        return DeviceOnboardingObserver::make({*discovery,
                                               receiver,
                                               kit.backends().usbAuthorization(),
                                               kit.backends().cameraAccess(),
                                               metrics,
                                               kit.pool(),
                                               Clock::system(),
                                               {}});
      },
      [&](StepScheduler& scheduler) -> StepServices {
        return {scheduler, sound, metrics, links, desktop, kit.backends().cameraAccess(), kit.settings(), receiver};
      },
      metrics,
      kit.settings(),
      activation,
      *loginItem,
      Clock::system(),
      MainQueue::main()};
  // The window comes first and is given the opener, so onboarding is already up when the opener
  // starts to work.
  OnboardingWindow::open(onboarding, OnboardingVariant::firstTimeOnboarding, nullptr, opener);
  opener.start();

  auto spec = virtualDeviceSpecWithoutModel(*DeviceModel::fromID("iPhone15,2"), 1);
  spec.screenNeedsTrust = true;
  // Empty until the connect step adds the phone. The later steps use it without a check, so they
  // rely on connect having run first.
  std::shared_ptr<platform::VirtualDevice> phone;
  // A QPointer turns null when its widget is destroyed, so a new step that happens to get the same
  // address is not taken for one already announced.
  QPointer<QWidget> announced;
  bool ended = false;
  QTimer watch;
  // Each tick looks at the window and its current step. A step that is not ready is left
  // unannounced, so the next tick tries again; a ready one is stored in `announced` and printed
  // once.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* window = OnboardingWindow::current();
    if (window == nullptr) {
      // The timer keeps firing after the window is gone; the flag limits the closing report to
      // one.
      if (!ended) {
        ended = true;
        test::say(QString("ended entry %1").arg(std::filesystem::exists(loginItem->userEntryPath()) ? 1 : 0));
        // Events are written on the metrics queue, so this task waits behind those already
        // tracked. It then posts to the main queue, where the captured log is read and the line
        // printed.
        metrics.enqueue([&](AnalyticsInstance&) {
          MainQueue::main().post([&] {
            QString line = "events";
            for (const char* name : {"Welcome Appeared", "Connect Device Appeared", "Allow Accessory Appeared",
                                     "Trust Device Appeared", "Reconnect Device Appeared", "Allow Camera Appeared",
                                     "Select Device Model Appeared", "Onboarding Completed"}) {
              std::size_t sent = 0;
              for (const auto& message : log.messages()) {
                // The colon closes the name, so an event whose longer name merely begins the same
                // way is not counted. The second condition leaves out events that do not mention
                // the first-time variant.
                if (message.find(std::string("Usage event ") + name + ":") != std::string::npos &&
                    message.find("firstTimeOnboarding") != std::string::npos)
                  ++sent;
              }
              // Spaces are taken out of the name so that they separate entries alone: one "Welcome
              // Appeared" event becomes "WelcomeAppeared=1".
              line += QString(" %1=%2").arg(QString(name).remove(' ')).arg(sent);
            }
            test::say(line);
          });
        });
      }
      return;
    }
    QWidget* step = window->flow()->step();
    if (step == nullptr || step == announced.data() || !step->isVisible()) return;
    if (auto* welcome = qobject_cast<WelcomeView*>(step)) {
      // The test clicks the printed place as soon as it reads the line, so nothing is printed
      // until the button is fully opaque.
      if (welcome->buttonOpacity() < 1) return;
      announced = step;
      test::say("step welcome button " + test::screenPlace(welcome->button()));
      return;
    }
    if (auto* select = qobject_cast<SelectDeviceModelView*>(step)) {
      // There is nothing to choose from until the models are listed and the video dimensions are
      // no longer awaited.
      if (select->waitingForVideoDimensions() || select->availableDeviceModels().empty()) return;
      announced = step;
      // Takes the first model offered, whichever it is, before Continue is announced, since the
      // test clicks Continue without choosing anything.
      select->choose(DeviceModelSelection::some(select->availableDeviceModels().front().id));
      test::say("step model continue " + test::screenPlace(select->continueButton()));
      return;
    }
    auto* view = qobject_cast<OnboardingStepView*>(step);
    if (view == nullptr) return;
    // Set before the phone's action is scheduled, so later ticks neither print this step again nor
    // repeat the action.
    announced = step;
    // The status area shows either Continue or the spinner; the one in view now is reported,
    // because the test looks for drawn pixels there.
    QWidget* status = view->continueButton()->isVisible() ? static_cast<QWidget*>(view->continueButton())
                                                          : static_cast<QWidget*>(view->spinner());
    const char* name = qobject_cast<ConnectDeviceView*>(step)      ? "connect"
                       : qobject_cast<AllowAccessoryView*>(step)   ? "accessory"
                       : qobject_cast<TrustDeviceView*>(step)      ? "trust"
                       : qobject_cast<ReconnectDeviceView*>(step)  ? "reconnect"
                       : qobject_cast<CameraPermissionView*>(step) ? "camera"
                                                                   : "other";
    // The test splits this line at spaces and reads the title's rectangle from field 3 and the
    // status from field 8, so the name must stay one word and each place four numbers.
    test::say(QString("step %1 title %2 status %3")
                  .arg(name, test::screenPlace(view->frame()->title()), test::screenPlace(status)));
    // What the user's phone does at this step, a moment after the step shows.
    QTimer::singleShot(300ms, [&, name = std::string(name)] {
      // `name` is the callback's own copy, since the tick that scheduled it has returned by now.
      // "camera" has no branch: its step is completed by the scripted permission answer, not by
      // the phone.
      if (name == "connect") {
        phone = kit.devices().add(spec);
        // Must come before attach(): a phone plugged in while authorized could reach discovery at
        // once, without being held back for the accessory step.
        phone->setUsbAuthorized(false);
        phone->attach();
      } else if (name == "accessory") {
        phone->setUsbAuthorized(true);
      } else if (name == "trust") {
        // Pairing alone does not offer the screen; the phone then needs a reconnect, which leads
        // to the next step.
        phone->pair();
      } else if (name == "reconnect") {
        phone->detach();
        // The second between unplugging and plugging in gives the disconnection time to be
        // noticed; the step completes on the new plug.
        QTimer::singleShot(1s, [&] { phone->attach(); });
      }
    });
  });
  watch.start(50);
  const int code = QApplication::exec();
  // Closes a window still open when the loop ends, while the locals its factories refer to are
  // alive.
  OnboardingWindow::close();
  // Monitors of a released observer may still be ending on the pool, and they use the discovery,
  // receiver and metrics destroyed when main returns.
  kit.pool().waitUntilIdle();
  return code;
}
