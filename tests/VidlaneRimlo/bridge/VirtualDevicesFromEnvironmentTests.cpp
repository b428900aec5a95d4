#include <gtest/gtest.h>

#include "Rimlo/bridge/AppleMobileDeviceNotificationSender.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "VidlaneRimlo/bridge/VirtualDevicesFromEnvironment.h"
#include "VidlaneRimlo/capture/ExternalDeviceCapture.h"
#include "VidlaneRimlo/capture/TokenBucket.h"
#include "VidlaneRimlo/catalog/DeviceModelID.h"
#include "foundation/logging/LogRouter.h"
#include "platform/virtual/VirtualMobileDeviceService.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

TEST(VirtualDevicesFromEnvironment, EveryFinishAModelWasSoldInHasACodeThatResolvesBackToIt) {
  for (const auto& model : DeviceModel::all()) {
    const auto family = model.family();
    for (const DeviceFinish finish : model.finishes()) {
      const auto code = reportedEnclosureColor(model, finish);
      if (family == DeviceFamily::appleTV || family == DeviceFamily::vision) {
        EXPECT_FALSE(code) << model.id;
        continue;
      }
      ASSERT_TRUE(code) << model.id << " " << rawValue(finish);
      EXPECT_EQ(resolveDeviceFinish(model, *code), finish) << model.id << " " << rawValue(finish);
    }
  }
}

TEST(VirtualDevicesFromEnvironment, RequestsBecomeDevicesWithTheModelsFacts) {
  struct Case {
    const char* text;
    const char* productType;
    std::optional<DeviceFinish> finish;  // the finish the colours must resolve to; none for no colours
    bool isAppleTV;
    const char* logged;  // a line the request must log, or nothing
  };
  const DeviceModel iPhone14Pro = *DeviceModel::fromID("iPhone15,2");
  const std::vector<Case> cases = {
      {"iPhone15,2:purple", "iPhone15,2", DeviceFinish::purple, false, nullptr},
      {"iPhone15,2", "iPhone15,2", iPhone14Pro.finishes().front(), false, nullptr},
      {"iPhone15,2:blue", "iPhone15,2", DeviceFinish::blue, false, nullptr},  // not sold in blue, still shown so
      {"iPhone15,2:teal", "iPhone15,2", iPhone14Pro.finishes().front(), false, "cannot report the finish teal"},
      {"iPod9,1:green", "iPod9,1", DeviceModel::fromID("iPod9,1")->finishes().front(), false,
       "cannot report the finish green"},
      {"AppleTV11,1", "AppleTV11,1", std::nullopt, true, nullptr},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    platform::VirtualDeviceRegistry registry;
    const auto devices = addVirtualDevices(registry, c.text);
    ASSERT_EQ(devices.size(), 1u) << c.text;
    const auto& spec = devices[0]->spec();
    const DeviceModel model = *DeviceModel::fromID(c.productType);
    EXPECT_EQ(spec.productType, c.productType);
    EXPECT_EQ(spec.identifier, std::string("virtual-1-") + c.productType);
    EXPECT_EQ(spec.marketingName, model.localizedMarketingName);
    // A television's picture is landscape; a phone's or tablet's portrait, as it turns.
    const auto size =
        c.isAppleTV ? DeviceModel::appleTVPixelSize(catalogIndex(model.modelID)->slot) : model.screenPixelSize();
    EXPECT_EQ(spec.screenWidthPixels, static_cast<int>(size.width)) << c.text;
    EXPECT_EQ(spec.screenHeightPixels, static_cast<int>(size.height)) << c.text;
    EXPECT_EQ(spec.isAppleTV, c.isAppleTV);
    if (c.finish) {
      EXPECT_EQ(resolveDeviceFinish(model, spec.enclosureColor), *c.finish) << c.text;
      EXPECT_FALSE(spec.deviceColor.empty());
    } else {
      EXPECT_TRUE(spec.enclosureColor.empty() && spec.deviceColor.empty()) << c.text;
    }
    EXPECT_TRUE(devices[0]->state().attached);
    EXPECT_EQ(devices[0]->state().paired, !c.isAppleTV);
    if (c.logged) {
      EXPECT_TRUE(capture.contains(c.logged)) << c.text;
    }
    EXPECT_EQ(registry.devices().size(), 1u);
  }
}

TEST(VirtualDevicesFromEnvironment, ASimulatedAppleTVStreamsALandscapePictureAtItsModelsSize) {
  const DeviceModel model = *DeviceModel::fromID("AppleTV14,1");
  const auto landscape = DeviceModel::appleTVPixelSize(catalogIndex(model.modelID)->slot);
  ASSERT_GT(landscape.width, landscape.height);
  auto spec = virtualDeviceSpec({model.id, std::nullopt}, 1);
  ASSERT_TRUE(spec);
  spec->identifier = "simulated-television";
  test::TestKit kit;
  auto& registry = kit.devices();
  const auto television = registry.add(*spec);
  television->attach();

  ExternalDeviceCapture::Timings timings;
  timings.waitWithoutDeviceInformation = std::chrono::milliseconds(0);
  auto capture = ExternalDeviceCapture::create(spec->identifier, kit.context(), timings);
  auto tap = std::make_shared<test::RecordingTap>();
  auto subscription = capture->addTap(tap);
  capture->connect().get();
  ASSERT_TRUE(
      test::eventually([&] { return !tap->eventsOf<test::RecordingTap::Video>().empty(); }, std::chrono::seconds(20)));
  const auto first = tap->eventsOf<test::RecordingTap::Video>().front().sample;
  ASSERT_TRUE(first->formatDescription());
  EXPECT_EQ(first->formatDescription()->width, static_cast<int>(landscape.width));
  EXPECT_EQ(first->formatDescription()->height, static_cast<int>(landscape.height));

  EXPECT_TRUE(test::releaseAndWait(capture, subscription));
  registry.remove(spec->identifier);
}

TEST(VirtualDevicesFromEnvironment, UnknownModelsAreLeftOutAndTheRestNumberedInOrder) {
  LogCapture capture;
  platform::VirtualDeviceRegistry registry;
  const auto devices = addVirtualDevices(registry, "iPhone99,9:blue;iPhone15,2 iPad13,18");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->identifier(), "virtual-2-iPhone15,2");
  EXPECT_EQ(devices[1]->identifier(), "virtual-3-iPad13,18");
  EXPECT_TRUE(capture.contains("iPhone99,9, which is no known device model"));
}

// Over USB a device gets an identifier of a real one's form (its serial number with the dash after
// the eighth digit), so the USB side finds it under the same identifier; an Apple TV has no USB side.
TEST(VirtualDevicesFromEnvironment, DevicesOverUsbGetARealDevicesIdentifierAndAppleTVsAreLeftOut) {
  LogCapture capture;
  platform::VirtualDeviceRegistry registry;
  const auto devices = addVirtualDevices(registry, "iPhone15,2:blue;AppleTV11,1;iPad13,4", VirtualScreenPath::usb);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->identifier(), "0000FA4E-0000000000000001");
  EXPECT_EQ(devices[1]->identifier(), "0000FA4E-0000000000000003");
  for (const auto& device : devices) {
    EXPECT_TRUE(device->spec().screenOverUsb);
    EXPECT_TRUE(device->state().attached && device->state().paired);
  }
  EXPECT_TRUE(capture.contains("AppleTV11,1 has no USB side to stream its screen over; it is left out."));
}

// Whether `text` holds a C0 or C1 control character or DEL, raw.
bool holdsControlCharacters(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
  }
  return false;
}

TEST(VirtualDevicesFromEnvironment, EveryEntryLeftOutIsLoggedWithWhyAndNoRawControlCharacter) {
  // Over-long and malformed entries vanished without a line, and the lines there were wrote
  // whatever the variable held, escape sequences included, into the log.
  struct Case {
    std::string text;
    std::size_t devices;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"iPhone99,9", 0, "RIMLO_VIRTUAL_DEVICES names iPhone99,9, which is no known device model; it is left out."},
      {":blue", 0, "RIMLO_VIRTUAL_DEVICES entry :blue is malformed"},
      {std::string(65, 'P'), 0,
       "RIMLO_VIRTUAL_DEVICES entry PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP\u2026 of 65 bytes is too long"},
      {"iPhone15,2:" + std::string(65, 'f'), 0, "of 76 bytes is too long; it is left out."},
      {"iPhone\x1b[2J", 0, "names iPhone\\x1B[2J, which is no known device model"},
      {"\xC2\x85iPhone\x7F", 0, "names \\u0085iPhone\\x7F, which is no known device model"},
      {"iPhone\\x1B", 0, "names iPhone\\\\x1B, which"},
      {"\x01:blue", 0, "names \\x01, which"},
      {"iPhone15,2:te\x07"
       "al",
       1, "iPhone15,2 cannot report the finish te\\x07al; showing its first finish."},
      {"\xff\xfe", 0, "names \xEF\xBF\xBD\xEF\xBF\xBD, which"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));  // not the text itself, which would reach the terminal raw
    LogCapture capture;
    platform::VirtualDeviceRegistry registry;
    EXPECT_EQ(addVirtualDevices(registry, c.text).size(), c.devices);
    EXPECT_TRUE(capture.contains(c.logged, "VidlaneRimlo/VirtualDevicesFromEnvironment"));
    for (const auto& message : capture.messages()) EXPECT_FALSE(holdsControlCharacters(message));
  }
}

TEST(VirtualDevicesFromEnvironment, ASimulatedDeviceReachesTheReceiverWithItsFacts) {
  platform::VirtualDeviceRegistry registry;
  NotificationCenter center;
  AppleMobileDeviceNotificationSender sender(std::make_unique<platform::VirtualMobileDeviceService>(registry));
  AppleMobileDeviceNotificationReceiver receiver;
  sender.start(center);
  receiver.start(center);
  const auto devices = addVirtualDevices(registry, "iPhone15,2:purple");
  ASSERT_EQ(devices.size(), 1u);
  const auto& spec = devices[0]->spec();
  ASSERT_TRUE(test::eventually([&] {
    const auto found = receiver.devices().find(spec.identifier);
    return found != receiver.devices().end() && found->second.isPaired;
  }));
  const AppleMobileDevice& record = receiver.devices().at(spec.identifier);
  EXPECT_TRUE(record.isConnected);
  EXPECT_EQ(record.deviceName, spec.name);
  EXPECT_EQ(record.productType, "iPhone15,2");
  EXPECT_EQ(record.marketingName, spec.marketingName);
  EXPECT_EQ(record.enclosureColor, spec.enclosureColor);
  EXPECT_EQ(record.faceColor, spec.deviceColor);
  EXPECT_EQ(resolveDeviceFinish(*DeviceModel::fromID("iPhone15,2"), *record.enclosureColor), DeviceFinish::purple);
}

}  // namespace
}  // namespace rimlo
