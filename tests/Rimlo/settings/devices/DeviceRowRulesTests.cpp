/*
 * Pins the texts and symbols of the device list: a row's icon and status, the forget confirmations
 * and the context menu entry. Each rule is called on hand-made records, without a pane or a table.
 * Icon and status run through case tables, whose loops label a failure with the device id or the
 * availability. Stored settings are handed to the icon rule alone, while the status rule gets
 * nothing but the record. Texts are compared in full, so a changed word, quote or space fails
 * here.
 */
#include <gtest/gtest.h>

#include "Rimlo/settings/devices/DeviceRowRules.h"
#include "tests/Rimlo/settings/devices/DevicesPaneTestSupport.h"

namespace rimlo {
namespace {

using test::record;
using Availability = DeviceAvailability;

// Both identifiers have to be known to the model catalogue, since the icon test dereferences what
// fromID returns for each.
const std::string kPhone = "iPhone15,2";
const std::string kTablet = "iPad13,1";

TEST(DeviceRowRules, TheIconIsTheOwnModelsThenTheStoredModelsThenTheQuestionMark) {
  // The entry for "own" names the tablet while its record will carry the phone, so a rule that
  // preferred the stored model would return the tablet's symbol and fail.
  const DeviceSpecificSettingsMap stored{
      {"own", {DeviceSpecificSettings::OpenWindowSetting::followDefault, kTablet}},
      {"stored", {DeviceSpecificSettings::OpenWindowSetting::doNothing, kTablet}},
      {"unknown", {DeviceSpecificSettings::OpenWindowSetting::followDefault, "NoSuchModel9,9"}},
      {"entryWithoutModel", {}},
  };
  const std::string phoneSymbol = DeviceModel::fromID(kPhone)->systemImageName();
  const std::string tabletSymbol = DeviceModel::fromID(kTablet)->systemImageName();
  // With equal symbols the "own" case would pass whichever model was used, so the test stops here.
  ASSERT_NE(phoneSymbol, tabletSymbol);
  struct Case {
    std::string id;
    std::optional<std::string> model;
    // Empty where neither the record nor the stored entry yields a known model: the rule then
    // returns no symbol instead of a substitute.
    std::optional<std::string> symbol;
  };
  const Case cases[] = {
      {"own", kPhone, phoneSymbol},             // its own model wins over the stored one
      {"stored", std::nullopt, tabletSymbol},   // the model chosen during onboarding
      {"unknown", std::nullopt, std::nullopt},  // a stored identifier the catalogue does not know
      {"entryWithoutModel", std::nullopt, std::nullopt},
      {"neither", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceRowSymbol(*record(c.id, c.model), stored), c.symbol) << c.id;
  }
}

TEST(DeviceRowRules, TheStatusNamesTheHintForTheDevicesOwnKindOnly) {
  const auto phone = [](Availability a) { return record("1234-PHONE", kPhone, a); };
  const auto tablet = [](Availability a) { return record("1234-TABLET", kTablet, a); };
  // Five groups: the look of a network device's identifier.
  const auto tvLookAlike = [](Availability a) { return record("AA-BB-CC-DD-EE", std::nullopt, a); };
  const auto plain = [](Availability a) { return record("1234-PLAIN", std::nullopt, a); };
  // The tv and plain records both lack a model and differ only in their identifiers. These two
  // checks make sure they count as different kinds; otherwise two columns of the table would test
  // the same thing.
  ASSERT_EQ(tvLookAlike(Availability::available)->missingModelLooksLikeAppleTV(), true);
  ASSERT_NE(plain(Availability::available)->missingModelLooksLikeAppleTV(), true);

  // One availability with the text expected for each kind of device. Only notPaired reads
  // differently in all four columns; the two reconnect states differ for the tv alone, which has
  // no cable hint.
  struct Case {
    Availability availability;
    const char* phone;
    const char* tablet;
    const char* tv;
    const char* plain;
  };
  const Case cases[] = {
      {Availability::available, "Connected", "Connected", "Connected", "Connected"},
      {Availability::notConnected, "Not connected", "Not connected", "Not connected", "Not connected"},
      {Availability::lidClosed, "Unavailable: Open lid", "Unavailable: Open lid", "Unavailable: Open lid",
       "Unavailable: Open lid"},
      {Availability::notPaired, "Unavailable: Tap 'Trust' on iPhone", "Unavailable: Tap 'Trust' on iPad",
       "Unavailable: Tap 'Trust' on Apple TV", "Unavailable: Tap 'Trust' on device"},
      {Availability::pairedNeedsConnect, "Unavailable: (Re-)connect via cable", "Unavailable: (Re-)connect via cable",
       "Unavailable: Restart scanning", "Unavailable: (Re-)connect via cable"},
      {Availability::pairedNeedsReconnect, "Unavailable: Unplug cable, and reconnect again",
       "Unavailable: Unplug cable, and reconnect again", "Unavailable: Restart scanning",
       "Unavailable: Unplug cable, and reconnect again"},
      // Nothing to suggest: no dangling ": ".
      {Availability::unknownSuspended, "Unavailable", "Unavailable", "Unavailable", "Unavailable"},
  };
  for (const auto& c : cases) {
    const std::string name(debugDescription(c.availability));
    EXPECT_EQ(deviceRowStatus(*phone(c.availability)).toStdString(), c.phone) << name;
    EXPECT_EQ(deviceRowStatus(*tablet(c.availability)).toStdString(), c.tablet) << name;
    EXPECT_EQ(deviceRowStatus(*tvLookAlike(c.availability)).toStdString(), c.tv) << name;
    EXPECT_EQ(deviceRowStatus(*plain(c.availability)).toStdString(), c.plain) << name;
  }
}

TEST(DeviceRowRules, AStoredModelNeverChangesTheHint) {
  test::TestKit kit;
  // Stored under the same id as the record below, which itself carries no model.
  setDeviceModelID(kit.settings(), "1234-PLAIN", kPhone);
  const auto device = record("1234-PLAIN", std::nullopt, Availability::notPaired);
  // The icon takes the stored phone, the status does not.
  ASSERT_TRUE(deviceRowSymbol(*device, test::storedMap(kit.settings())).has_value());
  // Had the stored phone been used, the hint would end in "on iPhone". The icon check above proves
  // that the entry is really there, so this text cannot pass merely because nothing was stored.
  EXPECT_EQ(deviceRowStatus(*device).toStdString(), "Unavailable: Tap 'Trust' on device");
}

TEST(DeviceRowRules, ConfirmationsAndMenuEntriesReadExactly) {
  const auto phone = record("1234-PHONE", kPhone);
  const auto bare = record("1234-BARE", std::nullopt);
  // Begins with an empty line, so the advice stands as a paragraph of its own; the confirmations
  // for one and for several devices share it.
  const std::string addBack = "\n\nConnect a device to this computer to add it back to this list.";

  const Alert one = singleForgetAlert(phone);
  EXPECT_EQ(one.message, "Forget iPhone \u201CName of 1234-PHONE\u201D?");
  EXPECT_EQ(one.informativeText, "The iPhone and its settings will be forgotten." + addBack);
  EXPECT_EQ(one.buttons, (std::vector<std::string>{"Forget", "Cancel"}));
  // An index into the buttons: 1 is "Cancel" in {"Forget", "Cancel"}, so reordering the buttons
  // means changing this too.
  EXPECT_EQ(one.cancelButton, 1U);

  const Alert modelLess = singleForgetAlert(bare);
  EXPECT_EQ(modelLess.message, "Forget device \u201CName of 1234-BARE\u201D?");
  EXPECT_EQ(modelLess.informativeText, "The device and its settings will be forgotten." + addBack);

  // A null device is accepted: the kind falls back to "device" and the name to "-".
  const Alert none = singleForgetAlert(nullptr);
  EXPECT_EQ(none.message, "Forget device \u201C-\u201D?");

  const Alert two = multiForgetAlert(2);
  EXPECT_EQ(two.message, "Forget 2 devices?");
  EXPECT_EQ(two.informativeText, "The 2 selected devices and their settings will be forgotten." + addBack);
  EXPECT_EQ(two.buttons, (std::vector<std::string>{"Forget", "Cancel"}));
  EXPECT_EQ(two.cancelButton, 1U);

  // The count matters only when the flag is true and the count is above one. True with 2 gives the
  // plural, while true with 1 and false with 3 both name the kind of the device passed in.
  EXPECT_EQ(forgetMenuText(phone, true, 2).toStdString(), "Forget 2 devices...");
  EXPECT_EQ(forgetMenuText(phone, true, 1).toStdString(), "Forget this iPhone...");
  EXPECT_EQ(forgetMenuText(phone, false, 3).toStdString(), "Forget this iPhone...");
  EXPECT_EQ(forgetMenuText(bare, false, 0).toStdString(), "Forget this device...");
}

}  // namespace
}  // namespace rimlo
