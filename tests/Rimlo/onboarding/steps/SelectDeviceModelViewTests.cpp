/*
 * Exercises the step where the user picks a device's model: how the candidates are narrowed, how
 * the picker treats a choice, and what Continue stores. Showing the step lists what the device's
 * own model or chip allows and starts a detection of the video dimensions, which may narrow the
 * list further. The detection's answer arrives through the main loop, while the five-second limit
 * on waiting for it runs on the rig's scheduler. Tests decide which comes first by driving one
 * before the other. Hiding the step cancels the detection.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <set>

#include "Rimlo/onboarding/steps/SelectDeviceModelView.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceUpdatePayload.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/diagnostics/DiagnosticsTransport.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/notifications/NotificationCenter.h"
#include "tests/Rimlo/onboarding/steps/StepTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using OpenWindowSetting = DeviceSpecificSettings::OpenWindowSetting;
using test::StepRig;

// Looking for this line in the log tells whether the five-second limit acted or found the waiting
// already over.
constexpr const char* kWaitingTooLong = "Waiting for video dimensions takes too long, showing what we have.";

// An identifier missing from the catalogue fails the test, but the caller still gets a model to go
// on with. The ASSERT macros cannot be used here, as they return no value from the function.
DeviceModel model(const char* id) {
  auto found = DeviceModel::fromID(id);
  EXPECT_TRUE(found.has_value()) << id;
  return found.value_or(DeviceModel::unknown(id));
}

std::vector<std::string> idsOf(const std::vector<DeviceModel>& models) {
  std::vector<std::string> ids;
  for (const auto& m : models) ids.push_back(m.id);
  return ids;
}

// The identifiers the picker lists between its two separators, in order.
std::vector<std::string> pickerIds(const SelectDeviceModelView& step) {
  std::vector<std::string> ids;
  for (int index = 0; index < step.picker()->count(); ++index) {
    const QString id = step.picker()->itemData(index).toString();
    // Entries that carry no identifier, such as the separators, read as an empty string and are
    // left out.
    if (!id.isEmpty()) ids.push_back(id.toStdString());
  }
  return ids;
}

TEST(DeviceModelDisplayList, OneModelPerNameNewestFirstWithinAFamily) {
  struct Row {
    const char* name;
    std::vector<const char*> candidates;
    std::vector<std::string> expected;
  };
  // Where candidates share a marketing name, their place in the input decides which one stays, not
  // their number. The last row shows that families are not mixed: the iPad comes first although a
  // phone leads the input, and the phones follow as 14,6 and 12,8.
  const Row rows[] = {
      {"the last of a marketing name is kept", {"iPad13,1", "iPad13,2"}, {"iPad13,2"}},
      {"whichever comes last", {"iPad13,2", "iPad13,1"}, {"iPad13,1"}},
      {"descending within a family",
       {"iPhone10,1", "iPhone14,6", "iPhone12,8"},
       {"iPhone14,6", "iPhone12,8", "iPhone10,1"}},
      {"a single model", {"iPhone15,2"}, {"iPhone15,2"}},
      {"families keep their own order",
       {"iPhone12,8", "iPad13,1", "iPhone14,6"},
       {"iPad13,1", "iPhone14,6", "iPhone12,8"}},
  };
  for (const Row& row : rows) {
    std::vector<DeviceModel> candidates;
    for (const char* id : row.candidates) candidates.push_back(model(id));
    EXPECT_EQ(idsOf(SelectDeviceModelView::displayList(candidates)), row.expected) << row.name;
  }
  // The whole catalogue: one entry per marketing name, each family descending.
  const auto all = SelectDeviceModelView::displayList(DeviceModel::all());
  std::set<std::string> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // insert() reports false in `second` when the name was already there, so a repeated name fails
    // here.
    EXPECT_TRUE(names.insert(all[i].localizedMarketingName).second) << all[i].localizedMarketingName;
    if (i > 0 && all[i].family() == all[i - 1].family()) {
      // Neighbours of the same family must not ascend. Where the family changes, nothing is
      // compared.
      EXPECT_FALSE(all[i - 1] < all[i]) << all[i].id;
    }
  }
}

TEST(DeviceModelStep, AModelOfItsOwnIsTheOnlyChoiceAndNoClueLeavesTheWholeCatalogue) {
  StepRig rig;
  // A device that knows its model: matching gives just that one.
  SelectDeviceModelView known(rig.services, test::deviceOf("iPhone15,2"), nullptr, [](ExternalDevice&) {
    // The promise is never given a value, so no dimensions can come from this detection and the
    // list rests on the model alone.
    return Future<VideoDimensions>(Promise<VideoDimensions>().future());
  });
  known.show();
  EXPECT_EQ(idsOf(known.availableDeviceModels()), (std::vector<std::string>{"iPhone15,2"}));
  // Neither a model nor a chip: the catalogue as it stands, one entry per identifier.
  LogCapture log;
  SelectDeviceModelView clueless(rig.services, test::deviceOf(nullptr, "no-chip"), nullptr,
                                 [](ExternalDevice&) { return Promise<VideoDimensions>().future(); });
  clueless.show();
  // Without any clue the catalogue is offered unthinned. A clue that matches nothing leads to
  // displayList() of the catalogue instead, as the last test shows.
  EXPECT_EQ(idsOf(clueless.availableDeviceModels()), idsOf(DeviceModel::all()));
  EXPECT_EQ(pickerIds(clueless), idsOf(DeviceModel::all()));
  EXPECT_TRUE(log.contains("Failed to filter device model list: notEnoughInfo"));
  EXPECT_FALSE(log.contains("Filtered to"));
}

// A model-less phone with an A15 chip and the screen of an iPhone SE (3rd generation), simulated.
struct SimulatedPhoneRig : StepRig {
  // The simulated screen and the device share one identifier, which is how the detection for this
  // phone comes to measure 750 x 1334.
  SimulatedPhoneRig() {
    kit.addSmallDevice("00008110-000A12345678901E", 750, 1334, 10);
    phone = std::make_shared<ExternalDevice>("00008110-000A12345678901E", "Simulated Phone", std::nullopt,
                                             DeviceAvailability::available, kit.captureSetup());
  }
  // Spins the main loop until `condition` holds; the connect's wait for the mobile-device side
  // (on the kit's clock) is let pass at once.
  bool untilDetected(const std::function<bool()>& condition) {
    return test::eventually(
        [&] {
          // The clock moves only when something sleeps on it. The scheduler is left alone, so
          // waiting here does not bring on the step's five-second limit.
          if (clock.sleepers() > 0) clock.advance(2s);
          return condition();
        },
        20000ms);
  }
  ExternalDeviceRef phone;
};

TEST(DeviceModelStep, DetectionAfterFiveSecondsShowsThePickerFirstThenNarrowsItAndKeepsTheChoice) {
  SimulatedPhoneRig rig;
  LogCapture log;
  SelectDeviceModelView step(rig.services, rig.phone);
  step.show();
  EXPECT_TRUE(step.waitingForVideoDimensions());
  EXPECT_FALSE(step.picker()->isEnabled());
  // Before the detection answers, the chip alone has narrowed the list, and several models share
  // that chip.
  const auto byChip = idsOf(step.availableDeviceModels());
  EXPECT_GT(byChip.size(), 3u);
  EXPECT_NE(std::find(byChip.begin(), byChip.end(), "iPhone14,5"), byChip.end());

  // The detection's answer waits for the main loop; the five seconds pass first.
  rig.scheduler.advance(5s);
  EXPECT_FALSE(step.waitingForVideoDimensions());
  EXPECT_TRUE(step.picker()->isEnabled());
  EXPECT_EQ(log.count(kWaitingTooLong), 1u);
  // The choice fits the chip but not the screen that the detection is about to report, so the
  // narrowed list will lack it.
  step.choose(DeviceModelSelection::some("iPhone14,5"));
  EXPECT_EQ(step.selection(), DeviceModelSelection::some("iPhone14,5"));

  ASSERT_TRUE(rig.untilDetected([&] { return step.availableDeviceModels().size() == 1; }));
  EXPECT_EQ(idsOf(step.availableDeviceModels()), (std::vector<std::string>{"iPhone14,6"}));
  EXPECT_TRUE(log.contains("Detected video dimensions: 750x1334"));
  // The choice the new list lacks stays listed and chosen.
  EXPECT_EQ(step.selection(), DeviceModelSelection::some("iPhone14,5"));
  // The narrowed list comes first and the kept choice is added after it. Dropping that choice
  // would undo what the user picked while the detection was running.
  EXPECT_EQ(pickerIds(step), (std::vector<std::string>{"iPhone14,6", "iPhone14,5"}));
  EXPECT_EQ(step.picker()->currentData().toString(), "iPhone14,5");
  EXPECT_EQ(log.count(kWaitingTooLong), 1u);

  QSignalSpy moves(&step, &SelectDeviceModelView::moveToNextPhase);
  step.continueButton()->click();
  EXPECT_EQ(moves.count(), 1);
  // Continue stores the kept choice, not the one model the detection found.
  EXPECT_EQ(storedDeviceModelID(rig.phone->id(), rig.kit.settings()), "iPhone14,5");
}

TEST(DeviceModelStep, DetectionWithinFiveSecondsShowsTheNarrowedListAndTheLimitDoesNothing) {
  SimulatedPhoneRig rig;
  LogCapture log;
  SelectDeviceModelView step(rig.services, rig.phone);
  step.show();
  // The scheduler has not moved, so it is the detection that ends the waiting here.
  ASSERT_TRUE(rig.untilDetected([&] { return !step.waitingForVideoDimensions(); }));
  EXPECT_EQ(idsOf(step.availableDeviceModels()), (std::vector<std::string>{"iPhone14,6"}));
  EXPECT_TRUE(log.contains("Detected video dimensions, filtered to 1 device models."));
  // The limit set when the step was shown falls due now and must pass without a word.
  rig.scheduler.advance(5s);
  EXPECT_FALSE(log.contains(kWaitingTooLong));
}

TEST(DeviceModelStep, AHiddenStepCancelsItsDetectionAndAFreedOneIsLeftAlone) {
  StepRig rig;
  LogCapture log;
  std::vector<Promise<VideoDimensions>> detections;
  // Each call keeps its promise in the vector, so the test can answer it whenever it likes, and
  // the size of the vector tells how many detections were started.
  const auto detect = [&](ExternalDevice&) {
    detections.emplace_back();
    return detections.back().future();
  };
  auto step =
      std::make_unique<SelectDeviceModelView>(rig.services, test::deviceOf(nullptr, "00008110-0001"), nullptr, detect);
  step->show();
  ASSERT_EQ(detections.size(), 1u);
  step->hide();
  // Hiding only asks for the cancellation. The detection must still end by itself, so the test
  // answers with CancelledError on the next line, as a cancelled detection would.
  EXPECT_TRUE(detections[0].isCancelled());
  detections[0].setException(std::make_exception_ptr(CancelledError()));
  ASSERT_TRUE(test::eventually([&] { return log.contains("Video dimension detection cancelled."); }));
  EXPECT_FALSE(step->waitingForVideoDimensions());
  // The waiting limit of that showing finds it over.
  rig.scheduler.advance(5s);
  EXPECT_FALSE(log.contains(kWaitingTooLong));

  // Shown again: a new detection, whose answer comes after the step is gone.
  step->show();
  ASSERT_EQ(detections.size(), 2u);
  step.reset();
  detections[1].setValue({750, 1334});
  // This line is written even though the step is gone. Waiting for it shows that the answer was
  // handled, which gives the check after it its meaning.
  ASSERT_TRUE(test::eventually([&] { return log.contains("Detected video dimensions: 750x1334"); }));
  EXPECT_FALSE(log.contains("Detected video dimensions, filtered to"));
  // The limit of the second showing falls due with no step left and must not touch it.
  rig.scheduler.advance(5s);
}

// Diagnostics is shared by the whole process, so each test starts it with a transport of its own
// and stops it again afterwards. The transport collects the events for the test to read.
class DeviceModelContinue : public ::testing::Test {
 protected:
  void SetUp() override {
    Diagnostics::start([](DiagnosticsOptions&) {}, transport_, Logger("test", "Diagnostics"));
  }
  void TearDown() override { Diagnostics::stop(); }

  std::shared_ptr<CaptureTransport> transport_ = std::make_shared<CaptureTransport>();
};

TEST_F(DeviceModelContinue, StoresTheChosenModelAndLeavesTheRestAsItWas) {
  struct Row {
    const char* name;
    std::optional<DeviceSpecificSettings> before;
    DeviceSpecificSettings after;
  };
  // A device without settings gets an entry with followDefault, while an existing entry keeps its
  // doNothing and has just its model replaced.
  const Row rows[] = {
      {"a device without settings", std::nullopt, {OpenWindowSetting::followDefault, "iPhone14,6"}},
      {"a device with settings",
       DeviceSpecificSettings{OpenWindowSetting::doNothing, "iPhone12,8"},
       {OpenWindowSetting::doNothing, "iPhone14,6"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StepRig rig;
    const SettingsKeys keys;
    // The second device's entry is there to be left alone: storing one model must not rewrite or
    // drop the others.
    DeviceSpecificSettingsMap stored{{"other", {OpenWindowSetting::openWindow, "iPad13,1"}}};
    if (row.before) stored["00008110-0001"] = *row.before;
    keys.deviceSpecificSettings.write(rig.kit.settings(), stored);
    SelectDeviceModelView step(rig.services, test::deviceOf(nullptr, "00008110-0001"), nullptr,
                               [](ExternalDevice&) { return Promise<VideoDimensions>().future(); });
    QSignalSpy moves(&step, &SelectDeviceModelView::moveToNextPhase);
    step.show();
    EXPECT_FALSE(step.continueButton()->isEnabled()) << "nothing chosen yet";
    step.choose(DeviceModelSelection::some("iPhone14,6"));
    EXPECT_TRUE(step.continueButton()->isEnabled());
    step.continueButton()->click();
    EXPECT_EQ(moves.count(), 1);
    const auto map = keys.deviceSpecificSettings.read(rig.kit.settings());
    // Two entries mean that the device's own entry was created or replaced under its identifier
    // and nothing else was added.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("00008110-0001"), row.after);
    EXPECT_EQ(map.at("other"), (DeviceSpecificSettings{OpenWindowSetting::openWindow, "iPad13,1"}));
  }
}

TEST_F(DeviceModelContinue, NothingChosenOrNotListedStoresNothingAndStays) {
  StepRig rig;
  LogCapture log;
  // One answer is queued for each of the two alerts, before the clicks that raise them.
  rig.desktop.answerNext("Cancel");
  rig.desktop.answerNext("Cancel");
  SelectDeviceModelView step(rig.services, test::deviceOf(nullptr, "00008110-0001"), nullptr,
                             [](ExternalDevice&) { return Promise<VideoDimensions>().future(); });
  QSignalSpy moves(&step, &SelectDeviceModelView::moveToNextPhase);
  step.show();
  step.continueButton()->click();  // disabled: nothing happens at all
  EXPECT_TRUE(rig.desktop.alerts().empty());

  step.choose(DeviceModelSelection::notListed());
  step.continueButton()->click();
  step.automaticDetectionLink()->click();
  // The events have to reach the log before the loop below searches it.
  rig.drainMetrics();
  ASSERT_EQ(rig.desktop.alerts().size(), 2u);
  EXPECT_EQ(rig.desktop.alerts()[0].message, "Enable Enhanced Model Detection");
  EXPECT_EQ(rig.desktop.alerts()[1].message, "Enable Automatic Model Detection");
  std::vector<std::string> variants;
  for (const auto& message : log.messages()) {
    if (message.find("Usage event Help Clicked") == std::string::npos) continue;
    for (const char* variant : {"Onboarding Model Not Listed", "Onboarding Automatic Detection"}) {
      if (message.find(variant) != std::string::npos) variants.push_back(variant);
    }
  }
  // The variants stand in the order of the clicks, Continue with "not listed" first and the link
  // second.
  EXPECT_EQ(variants, (std::vector<std::string>{"Onboarding Model Not Listed", "Onboarding Automatic Detection"}));
  EXPECT_EQ(moves.count(), 0);
  EXPECT_TRUE(SettingsKeys().deviceSpecificSettings.read(rig.kit.settings()).empty());
  EXPECT_EQ(step.selection(), DeviceModelSelection::notListed());
}

TEST_F(DeviceModelContinue, AFailedMatchOffersTheCatalogueAndLeavesARedactedBreadcrumb) {
  AppleMobileDevice first;
  first.uniqueID = "00008110-000A12345678901E";
  first.deviceName = "Anna's iPhone";
  first.isConnected = true;
  first.productType = "iPhone14,5";
  // The second record starts as a copy, so it stays connected and differs in identifier, name,
  // pairing and the missing product type. Between them the records show both a filled and an empty
  // product type.
  AppleMobileDevice second = first;
  second.uniqueID = "00008120-000B";
  second.deviceName = "Ben's iPad";
  second.isPaired = true;
  second.productType = std::nullopt;
  // Identifier and name are replaced by fixed words, while the other fields are written as they
  // are. Each record has a line of its own, with no line break after the last.
  const std::string expected =
      "AppleMobileDevice(uniqueID: \"UniqueID\", deviceName: \"DeviceName\", isConnected: true, isPaired: false, "
      "productType: \"iPhone14,5\", marketingName: nil, faceColor: nil, enclosureColor: nil)\n"
      "AppleMobileDevice(uniqueID: \"UniqueID\", deviceName: \"DeviceName\", isConnected: true, isPaired: true, "
      "productType: nil, marketingName: nil, faceColor: nil, enclosureColor: nil)";
  const AppleMobileDeviceMap records{{first.uniqueID, first}, {second.uniqueID, second}};
  EXPECT_EQ(SelectDeviceModelView::redactedRecords(records), expected);

  StepRig rig;
  NotificationCenter center;
  rig.receiver.start(center);
  center.post(Notification{notificationNames::appleMobileDeviceUpdate, deviceUpdatePayload::write(records), {}});
  // The receiver takes the records in after the post returns. The step must not be shown earlier,
  // as its breadcrumb lists what the receiver holds at that time.
  ASSERT_TRUE(test::eventually([&] { return rig.receiver.devices().size() == 2; }));
  // A chip no model carries.
  SelectDeviceModelView step(rig.services, test::deviceOf(nullptr, "00009999-0001"), nullptr,
                             [](ExternalDevice&) { return Promise<VideoDimensions>().future(); });
  step.show();
  // After a failed match the catalogue is offered with one entry per marketing name, unlike the
  // full list a device without any clue gets.
  EXPECT_EQ(idsOf(step.availableDeviceModels()), idsOf(SelectDeviceModelView::displayList(DeviceModel::all())));
  const auto breadcrumbs = Diagnostics::client()->breadcrumbs();
  ASSERT_FALSE(breadcrumbs.empty());
  EXPECT_EQ(breadcrumbs.back().category, "AppleMobileDevices");
  EXPECT_EQ(breadcrumbs.back().level, DiagnosticLevel::error);
  EXPECT_EQ(breadcrumbs.back().message, expected);
  EXPECT_EQ(breadcrumbs.back().message.find("Anna"), std::string::npos);
  EXPECT_EQ(breadcrumbs.back().message.find("00008110"), std::string::npos);
  // Besides the breadcrumb, the failure is sent as an event. It reaches the transport later, so
  // the test polls for it.
  ASSERT_TRUE(test::eventually([&] { return !transport_->events().empty(); }));
}

}  // namespace
}  // namespace rimlo
