#include <gtest/gtest.h>

#include "Rimlo/bridge/AppleMobileDeviceNotificationSender.h"
#include "Rimlo/onboarding/DeviceOnboardingObserver.h"
#include "Rimlo/onboarding/DeviceOnboardingPhase.h"
#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "VidlaneRimlo/bridge/VirtualDevicesFromEnvironment.h"
#include "VidlaneRimlo/discovery/ScreenCaptureDeviceList.h"
#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using A = DeviceAvailability;
using K = DeviceOnboardingPhase::Kind;
using State = DeviceOnboardingPhase::State;
using Status = platform::CameraAuthorizationStatus;

// The real sender, receiver, screen list and discovery over the simulated devices of a kit, with an
// observer on the kit's backends, all on one manual clock.
struct Road {
  explicit Road(bool onlyNewlyAvailableDevices) {
    sender.start(center);
    receiver.start(center);
    test::eventually([&] { return receiver.hasDeviceInformation(); });
    ExternalDeviceDiscovery::Environment environment;
    environment.receiver = &receiver;
    environment.captureDevices = &screens;
    discovery = ExternalDeviceDiscovery::make(kit.context(), environment);
    clock.advance(2s);
    test::ObserverRig::settle();

    camera.setStatus(Status::notDetermined);
    camera.answerRequestsWith(Status::authorized, 1s, clock);
    observer = DeviceOnboardingObserver::make(
        {*discovery, receiver, prompts, kit.backends().cameraAccess(), metrics.metrics, kit.pool(), clock, {}});
    observer->setOnlyNewlyAvailableDevices(onlyNewlyAvailableDevices);
    observer->setIgnoreAppleTVs(true);
    // Discovery knows no device yet: the device side warms up first.
    test::eventually([&] { return log.contains("No devices available yet") && clock.sleepers() == 2; });
    const int before = prompts.polls.load();
    clock.advance(2500ms);
    warmedUp = test::eventually([&] {
      return log.contains("Initialized external device monitor.") && prompts.polls.load() > before &&
             clock.sleepers() == 1;
    });
  }
  ~Road() {
    observer.reset();
    kit.pool().waitUntilIdle();
    kit.devices().removeAll();
  }

  // Lets time pass in steps of one poll until `done` holds. Between the steps the main loop runs a
  // while: the sender's worker reports the device on a thread of its own.
  bool until(const std::function<bool()>& done) {
    for (int step = 0; step < 40; ++step) {
      if (test::eventually(done, 100ms)) return true;
      const int before = prompts.polls.load();
      clock.advance(300ms);
      if (!test::eventually([&] { return prompts.polls.load() > before && clock.sleepers() == 1; })) return false;
    }
    return false;
  }

  // The flow's two questions on the current observation.
  State state() const { return phase.state(observer->observation(), overrides, storedModel); }
  void moveOn() {
    phase = DeviceOnboardingPhase::next(observer->observation(), overrides, phase.device(), storedModel);
  }
  ExternalDeviceRef record(const std::string& id) const {
    for (const auto& device : discovery->devices()) {
      if (device->id() == id) return device;
    }
    return nullptr;
  }

  LogCapture log;
  ManualClock clock;
  test::TestKit kit{clock};
  platform::VirtualCameraAccess& camera = kit.devices().cameraAccess();
  NotificationCenter center;
  AppleMobileDeviceNotificationSender sender{kit.backends().makeMobileDeviceService()};
  AppleMobileDeviceNotificationReceiver receiver;
  ScreenCaptureDeviceList screens{&kit.devices()};
  test::CountingUsbAuthorization prompts{&kit.backends().usbAuthorization()};
  test::JournalMetrics metrics{kit.settings(), kit.pool(), clock, receiver};
  std::shared_ptr<ExternalDeviceDiscovery> discovery;
  std::shared_ptr<DeviceOnboardingObserver> observer;
  bool warmedUp = false;
  const StoredDeviceModelLookup storedModel = [this](const ExternalDevice& device) {
    return rimlo::storedDeviceModel(device.id(), kit.settings());
  };
  UserOverrides overrides;
  DeviceOnboardingPhase phase = DeviceOnboardingPhase::waitingForUnlockedDevice();
};

TEST(OnboardingRoad, OnePhoneFromHeldBackAtTheUsbProtectionToReady) {
  struct Variant {
    const char* what;
    bool onlyNewlyAvailableDevices;
  };
  for (const Variant variant : {Variant{"first-time onboarding", false}, Variant{"a new device", true}}) {
    SCOPED_TRACE(variant.what);
    Road road(variant.onlyNewlyAvailableDevices);
    ASSERT_TRUE(road.warmedUp);
    ASSERT_TRUE(road.observer->canObservePartiallyConnectedStates());

    // Nothing connected: the Connect step waits.
    road.moveOn();
    ASSERT_EQ(road.phase.kind(), K::waitingForUnlockedDevice);
    EXPECT_EQ(road.state(), State::pending());

    // Plugged in, held back by the USB protection: the accessory prompt.
    auto spec = virtualDeviceSpecWithoutModel(*DeviceModel::fromID("iPhone15,2"), 1);
    spec.screenNeedsTrust = true;
    const auto phone = road.kit.devices().add(spec);
    phone->setUsbAuthorized(false);
    phone->attach();
    ASSERT_TRUE(road.until([&] { return road.state() == State::completed(); }));
    road.moveOn();
    ASSERT_EQ(road.phase.kind(), K::allowAccessoryPopup);
    EXPECT_FALSE(road.phase.device()) << "no device is known yet";
    EXPECT_EQ(road.state(), State::pending());
    EXPECT_FALSE(road.record(spec.identifier)) << "nothing of it passes the USB protection";

    // Allowed: the phone reaches the computer, not yet trusting it.
    phone->setUsbAuthorized(true);
    ASSERT_TRUE(road.until([&] { return road.state() == State::completed(); }));
    road.moveOn();
    ASSERT_EQ(road.phase.kind(), K::trustPopup);
    ASSERT_TRUE(road.phase.device());
    const ExternalDeviceRef record = road.phase.device();
    EXPECT_EQ(record->id(), spec.identifier);
    EXPECT_EQ(record->availability(), A::notPaired);
    EXPECT_FALSE(record->model()) << "it reports no product type";
    EXPECT_EQ(road.state(), State::pending());

    // Trusted: it must be plugged in again before its screen is offered.
    phone->pair();
    ASSERT_TRUE(road.until([&] { return road.state() == State::completed(); }));
    EXPECT_EQ(record->availability(), A::pairedNeedsReconnect);
    road.moveOn();
    ASSERT_EQ(road.phase.kind(), K::reconnectDevice);
    EXPECT_EQ(road.phase.device(), record);
    EXPECT_EQ(road.state(), State::pending());

    phone->detach();
    ASSERT_TRUE(road.until([&] { return record->availability() == A::notConnected; }));
    EXPECT_EQ(road.state(), State::pending()) << "unplugged, the step waits for the plug";
    phone->attach();
    ASSERT_TRUE(road.until([&] { return road.state() == State::completed(); }));
    EXPECT_EQ(record->availability(), A::available);

    // The camera permission is asked for, and given a second later.
    road.moveOn();
    ASSERT_EQ(road.phase.kind(), K::cameraPermissionNeeded);
    EXPECT_EQ(road.state(), State::pending());
    road.kit.backends().cameraAccess().requestAccess();
    ASSERT_TRUE(road.until([&] { return road.state() == State::completed(); }));
    road.metrics.drain();
    EXPECT_EQ(road.log.count("Usage event Permissions Granted"), 1u);

    // Nobody knows the model until the user names it.
    road.moveOn();
    ASSERT_EQ(road.phase.kind(), K::determineDeviceModel);
    EXPECT_EQ(road.state(), State::pending());
    setDeviceModelID(road.kit.settings(), spec.identifier, "iPhone15,2");
    EXPECT_EQ(road.state(), State::completed());
    road.moveOn();
    ASSERT_EQ(road.phase.kind(), K::ready);
    EXPECT_EQ(road.phase.device(), record);
    EXPECT_EQ(road.state(), State::completed());
  }
}

}  // namespace
}  // namespace rimlo
