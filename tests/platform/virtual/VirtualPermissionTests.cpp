#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VidlaneRimlo/bridge/VirtualDevicesFromEnvironment.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "platform/CaptureDevices.h"
#include "platform/virtual/VirtualCameraAccess.h"
#include "platform/virtual/VirtualDevices.h"
#include "platform/virtual/VirtualMobileDeviceService.h"
#include "platform/virtual/VirtualUsbAuthorization.h"
#include "tests/support/TestKit.h"

namespace rimlo::platform {
namespace {

using namespace std::chrono_literals;
using Event = VirtualDevice::MobileEvent;
using Status = CameraAuthorizationStatus;

VirtualDeviceSpec phoneSpec(const std::string& id, bool screenNeedsTrust = false) {
  VirtualDeviceSpec spec;
  spec.identifier = id;
  spec.productType = "iPhone15,2";
  spec.name = id;
  spec.screenWidthPixels = 64;
  spec.screenHeightPixels = 128;
  spec.screenNeedsTrust = screenNeedsTrust;
  return spec;
}

struct Recorded {
  explicit Recorded(VirtualDevice& device)
      : subscription(device.mobileDeviceEvent.connect([this](Event event) { events.push_back(event); })) {}
  std::vector<Event> events;
  Subscription subscription;
};

TEST(VirtualDevice, HeldBackAtTheUsbProtectionItIsListedAndNothingElseOfItIsOffered) {
  VirtualDeviceRegistry registry;
  VirtualUsbAuthorization authorization(registry);
  const auto phone = registry.add(phoneSpec("phone"));
  Recorded recorded(*phone);

  phone->setUsbAuthorized(false);
  EXPECT_TRUE(authorization.pendingDevices().empty()) << "not plugged in";
  phone->attach();
  EXPECT_TRUE(recorded.events.empty()) << "its mobile-device side stays unseen";
  EXPECT_FALSE(phone->screenReachable());
  EXPECT_EQ(authorization.pendingDevices(), (std::vector<PendingUsbDevice>{{"virtual-phone", 0x12a8, "phone"}}));
  phone->reenumerate();
  EXPECT_TRUE(recorded.events.empty());

  phone->setUsbAuthorized(true);
  EXPECT_EQ(recorded.events, std::vector<Event>{Event::attached}) << "allowing it plugs it in";
  EXPECT_TRUE(phone->screenReachable());
  EXPECT_TRUE(authorization.pendingDevices().empty());

  phone->setUsbAuthorized(false);
  EXPECT_EQ(recorded.events, (std::vector<Event>{Event::attached, Event::detached}));
  phone->detach();
  EXPECT_EQ(recorded.events.size(), 2u) << "a held-back device is unplugged unseen";
  EXPECT_TRUE(authorization.pendingDevices().empty());
}

TEST(VirtualDevice, AScreenThatNeedsTrustIsOfferedOnlyOncePairedAndPluggedInAgain) {
  VirtualDeviceRegistry registry;
  const auto trusting = registry.add(phoneSpec("trusting", true));
  const auto plain = registry.add(phoneSpec("plain"));
  struct Step {
    const char* what;
    void (VirtualDevice::*act)();
    bool trustingOffered;
    bool plainOffered;
  };
  const std::vector<Step> steps = {
      {"plugged in, not paired", &VirtualDevice::attach, false, true},
      {"paired while plugged in", &VirtualDevice::pair, false, true},
      {"unplugged", &VirtualDevice::detach, false, false},
      {"plugged in again", &VirtualDevice::attach, true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ((*trusting).*step.act)();
    ((*plain).*step.act)();
    EXPECT_EQ(trusting->screenReachable(), step.trustingOffered);
    EXPECT_EQ(plain->screenReachable(), step.plainOffered);
  }
  // Holding a trusted device back and letting it through again is a fresh reach too.
  trusting->setUsbAuthorized(false);
  EXPECT_FALSE(trusting->screenReachable());
  trusting->setUsbAuthorized(true);
  EXPECT_TRUE(trusting->screenReachable());
}

TEST(VirtualDevice, AnEmptyProductTypeReportsNone) {
  const auto like = *DeviceModel::fromID("iPhone15,2");
  auto spec = virtualDeviceSpecWithoutModel(like, 3);
  EXPECT_TRUE(spec.productType.empty());
  EXPECT_EQ(spec.identifier, "00008120-0000000000000003");
  EXPECT_EQ(spec.screenWidthPixels, static_cast<int>(std::lround(like.screenPixelSize().width)));
  EXPECT_EQ(spec.screenHeightPixels, static_cast<int>(std::lround(like.screenPixelSize().height)));
  VirtualDevice device(spec);
  const auto event = virtualMobileDeviceEvent(device, 1);
  EXPECT_FALSE(event.values.contains(mobileDeviceValue::productType));
  EXPECT_TRUE(event.values.contains(mobileDeviceValue::deviceName));
}

TEST(VirtualCameraAccess, AnswersARequestAfterItsDelayOnlyWhileNotDetermined) {
  ManualClock clock;
  const auto access = std::make_shared<VirtualCameraAccess>();
  EXPECT_EQ(access->status(), Status::authorized) << "authorized at first";
  int changes = 0;
  const auto subscription = access->changed.connect([&] { ++changes; });

  access->setStatus(Status::notDetermined);
  access->answerRequestsWith(Status::denied, 1s, clock);
  access->requestAccess();
  EXPECT_EQ(access->requestCount(), 1);
  clock.advance(999ms);
  EXPECT_EQ(access->status(), Status::notDetermined);
  clock.advance(1ms);
  EXPECT_EQ(access->status(), Status::denied);
  EXPECT_EQ(changes, 2);

  access->answerRequestsWith(Status::authorized, 1s, clock);
  access->requestAccess();
  clock.advance(2s);
  EXPECT_EQ(access->status(), Status::denied) << "a decided permission is not asked again";
  EXPECT_EQ(access->requestCount(), 2);

  access->setStatus(Status::notDetermined);
  access->leaveRequestsUnanswered();
  access->requestAccess();
  clock.advance(2s);
  EXPECT_EQ(access->status(), Status::notDetermined);
}

TEST(VirtualCameraAccess, WithoutPermissionTheSimulatedCaptureDevicesRefuseToOpen) {
  test::TestKit kit;
  kit.addSmallDevice("camera-refused");
  auto device = kit.captureDevices().device("camera-refused");
  ASSERT_TRUE(device);
  for (const Status status : {Status::notDetermined, Status::restricted, Status::denied}) {
    SCOPED_TRACE(debugDescription(status));
    kit.devices().cameraAccess().setStatus(status);
    EXPECT_THROW(device->makeInput(), CaptureAccessRefusedError);
  }
  kit.devices().cameraAccess().setStatus(Status::authorized);
  EXPECT_NO_THROW(device->makeInput());
  EXPECT_EQ(&kit.backends().cameraAccess(), &kit.devices().cameraAccess()) << "the backends answer with it";
}

}  // namespace
}  // namespace rimlo::platform
