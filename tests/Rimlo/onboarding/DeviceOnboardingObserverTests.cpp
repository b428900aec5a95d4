/*
 * Drives a device onboarding observer through a test rig that supplies the capture devices, the
 * mobile devices and the clock, and checks what the observer lists, follows and logs. Where the
 * devices present at the start matter, they are set before the observer is made, since they decide
 * what is followed later. The observer's monitors work on their own threads, so tests wait for a
 * list, an availability or a log entry before they check what depends on it. Tests on timing count
 * the monitors asleep on the rig's clock before they move it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Rimlo/onboarding/DeviceOnboardingObserver.h"
#include "Rimlo/onboarding/ExternalDeviceMonitor.h"
#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using test::idsOf;
using test::mobileDevice;
using test::ObserverRig;

// The log shows how far each monitor has come, so these texts must agree with what the observer
// writes.
constexpr const char* kWarmingUp = "No devices available yet, waiting a bit so device discovery can warm up.";
constexpr const char* kInitialized = "Initialized external device monitor.";
constexpr const char* kDeviceSideStopped = "External device monitor stopped.";
constexpr const char* kPromptSideStopped = "Permission popup monitor stopped.";
// The two spaces at the end belong to the first device's line; deviceOnboardingStateText puts them
// before the later lines itself.
constexpr const char* kStateLog = "Device onboarding observer state:\n  ";

// The tests tell capture devices apart by identifier alone, so it fills the second field too.
ExternalCaptureDeviceInfo screen(const std::string& id) {
  return {id, id, false, false};
}

// Where the first entry with exactly `message`, or starting with it, stands in the log; -1 when none.
long indexOf(const LogCapture& log, const std::string& message) {
  // Taken once, so that the iterators and the end they are compared with belong to the same list
  // even while the monitors go on logging.
  const auto messages = log.messages();
  const auto found = std::find_if(messages.begin(), messages.end(),
                                  [&](const std::string& text) { return text.rfind(message, 0) == 0; });
  return found == messages.end() ? -1 : static_cast<long>(found - messages.begin());
}

// What is left after the observer's filters, as against allDevices(), which `listIs` waits on.
std::vector<std::string> observedIds(const DeviceOnboardingObserver& observer) {
  return idsOf(observer.observation().devices);
}

// Waits until the device side has handled a list with exactly these identifiers.
bool listIs(const DeviceOnboardingObserver& observer, std::vector<std::string> ids) {
  // The order counts too. A change of availability alone leaves the identifiers as they were, so a
  // test that waits for one must look at availability() instead.
  return test::eventually([&] { return idsOf(observer.allDevices()) == ids; });
}

TEST(DeviceOnboardingObserver, WarmsUpOnlyWhenDiscoveryKnowsNoDevice) {
  {
    SCOPED_TRACE("no device known: the main loop starts 2.5 seconds later");
    ObserverRig rig;
    LogCapture log;
    auto observer = rig.makeObserver();
    // Both monitors asleep on the clock: the prompt side between polls, the device side warming up.
    ASSERT_TRUE(test::eventually([&] { return log.contains(kWarmingUp) && rig.clock.sleepers() == 2; }));
    // Eight polls make 2.4 seconds, 300 ms each. The next 100 ms reach 2.5 and end the warm-up; a
    // shorter wait would already have logged kInitialized here.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(rig.poll(2));
    EXPECT_EQ(indexOf(log, kInitialized), -1) << "2.4 seconds in";
    rig.clock.advance(100ms);
    ASSERT_TRUE(test::eventually([&] { return indexOf(log, kStateLog) >= 0; }));
    EXPECT_LT(indexOf(log, kInitialized), indexOf(log, kStateLog));
    EXPECT_EQ(log.messages()[indexOf(log, kStateLog)], kStateLog) << "an empty list ends after the two spaces";
  }
  {
    SCOPED_TRACE("a device known: the main loop starts at once");
    ObserverRig rig;
    // Set before the observer is made, so that a device is already known when the device side
    // first asks.
    rig.setCapture({screen("phone")});
    LogCapture log;
    auto observer = rig.makeObserver();
    ASSERT_TRUE(listIs(*observer, {"phone"}));
    EXPECT_FALSE(log.contains(kWarmingUp));
  }
}

TEST(DeviceOnboardingObserver, CancellationDuringTheWarmUpStopsWithoutHandlingAList) {
  struct Case {
    const char* what;
    ObserverRig::Warmup discovery;
    std::size_t asleep;  // monitors asleep on the clock once the device side waits
  };
  // Until discovery has its first list the device side waits for discovery, not on the clock, so
  // only the prompt side is asleep: 1. In the second case both sleep: 2.
  const std::vector<Case> cases = {
      {"while waiting for discovery's first list", ObserverRig::Warmup::running, 1},
      {"in the 2.5-second wait", ObserverRig::Warmup::over, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObserverRig rig(c.discovery);
    LogCapture log;
    auto observer = rig.makeObserver();
    ASSERT_TRUE(test::eventually(
        [&] { return log.contains("Initializing external device monitor.") && rig.clock.sleepers() == c.asleep; }));
    // Dropping this reference is the cancellation. The clock is not moved, so the device side must
    // end through the stop and not because its wait ran out.
    observer.reset();
    ASSERT_TRUE(test::eventually([&] { return log.contains(kDeviceSideStopped); }));
    EXPECT_LT(indexOf(log, kInitialized), indexOf(log, kDeviceSideStopped));
    EXPECT_EQ(indexOf(log, kStateLog), -1) << "no list is handled";
  }
}

// Without partial states a device available in the first list counts as old for good: going away
// and coming back does not make it new.
TEST(DeviceOnboardingObserver, WithoutPartialStatesOnlyDevicesAbsentAtStartAreFollowed) {
  ObserverRig rig;  // the mobile-device side never reports
  rig.setCapture({screen("old")});
  auto observer = rig.makeObserver();
  ASSERT_FALSE(observer->canObservePartiallyConnectedStates());
  ASSERT_TRUE(listIs(*observer, {"old"}));
  EXPECT_TRUE(observedIds(*observer).empty());

  // Unplugged (its drop held back, then applied at the re-check) and plugged in again: still old.
  rig.setCapture({});
  ASSERT_TRUE(rig.poll());
  ASSERT_TRUE(rig.poll());
  ASSERT_EQ(observer->allDevices().front()->availability(), DeviceAvailability::notConnected);
  EXPECT_TRUE(observedIds(*observer).empty());
  rig.setCapture({screen("old")});
  // The list is {"old"} all along, because a device that is gone stays in it as notConnected. Its
  // return therefore shows only in the availability.
  ASSERT_TRUE(test::eventually(
      [&] { return observer->allDevices().front()->availability() == DeviceAvailability::available; }));
  EXPECT_TRUE(observedIds(*observer).empty());

  // A device of a later list is followed at once, available as it is.
  rig.setCapture({screen("new"), screen("old")});
  ASSERT_TRUE(listIs(*observer, {"new", "old"}));
  EXPECT_EQ(observedIds(*observer), std::vector<std::string>{"new"});
}

TEST(DeviceOnboardingObserver, WithPartialStatesADeviceSeenNotAvailableStaysFollowed) {
  ObserverRig rig;
  rig.post({});  // the mobile-device side has reported: partial states can be seen
  rig.setCapture({screen("always")});
  auto observer = rig.makeObserver();
  ASSERT_TRUE(observer->canObservePartiallyConnectedStates());
  ASSERT_TRUE(listIs(*observer, {"always"}));

  // Connected but not paired gives notPaired; the flags the other way round, as for "unplugged"
  // below, give notConnected.
  rig.post({mobileDevice("shy", true, false)});
  ASSERT_TRUE(listIs(*observer, {"always", "shy"}));
  ASSERT_EQ(observer->allDevices().back()->availability(), DeviceAvailability::notPaired);
  EXPECT_EQ(observedIds(*observer), std::vector<std::string>{"shy"});

  // The device side may handle the first of these two changes on its own, so the wait is for the
  // final availability and not for the next list.
  rig.post({mobileDevice("shy", true, true)});
  rig.setCapture({screen("always"), screen("shy")});
  ASSERT_TRUE(
      test::eventually([&] { return observer->allDevices().back()->availability() == DeviceAvailability::available; }));
  EXPECT_EQ(observedIds(*observer), std::vector<std::string>{"shy"}) << "available now, still followed";
  // The sets divide the devices by when they became available: "always" was so in the first list,
  // "shy" only in a later one. The second set is what keeps "always" out of the observation.
  EXPECT_EQ(observer->newlyAvailableDeviceIds(), std::set<std::string>{"shy"});
  EXPECT_EQ(observer->availableAtStartDeviceIds(), std::set<std::string>{"always"});
}

TEST(DeviceOnboardingObserver, ADeviceNotConnectedInTheFirstListIsFollowedAtOnce) {
  ObserverRig rig;
  // An entry from the mobile-device side also means that partial states can be seen. The device
  // was not available at the start, so unlike "old" in the test above it is followed without
  // having to change first.
  rig.post({mobileDevice("unplugged", false, true)});
  auto observer = rig.makeObserver();
  ASSERT_TRUE(listIs(*observer, {"unplugged"}));
  ASSERT_EQ(observer->allDevices().front()->availability(), DeviceAvailability::notConnected);
  EXPECT_EQ(observedIds(*observer), std::vector<std::string>{"unplugged"});
}

TEST(DeviceOnboardingObserver, AppleTVsAreLeftOutByModelOrByTheirIdentifiersLook) {
  ObserverRig rig;
  rig.appleTVs.models = {{"tv", "AppleTV11,1"}};
  rig.post({mobileDevice("phone", true, true)});
  rig.setCapture({screen("tv"), screen("0A0A0A0A-1B1B-2C2C-3D3D-4E4E4E4E4E4E"), screen("plain"), screen("phone")});
  auto observer = rig.makeObserver();
  // "phone" and "plain" are available in the first list, so the filter for newly available devices
  // would hide them and the Apple TV rule could not be seen by itself.
  observer->setOnlyNewlyAvailableDevices(false);
  // The list comes out in the order of the identifiers, not in the order given: "tv" went in first
  // and stands last.
  ASSERT_TRUE(listIs(*observer, {"0A0A0A0A-1B1B-2C2C-3D3D-4E4E4E4E4E4E", "phone", "plain", "tv"}));
  EXPECT_EQ(observedIds(*observer), (std::vector<std::string>{"phone", "plain"}))
      << "an Apple TV model, and no model with an Apple TV's identifier, are left out; no model otherwise stays";
  observer->setIgnoreAppleTVs(false);
  // With both filters off the observation is the whole list.
  EXPECT_EQ(observedIds(*observer), idsOf(observer->allDevices()));
}

TEST(DeviceOnboardingObserver, TheStateLineCutsOrPadsIdentifiersToFortyCharacters) {
  const std::string longId(45, 'x');
  const std::vector<ExternalDeviceRef> devices = {
      std::make_shared<ExternalDevice>(longId, "long", std::nullopt, DeviceAvailability::notPaired),
      std::make_shared<ExternalDevice>("short", "short", std::nullopt, DeviceAvailability::pairedNeedsReconnect),
  };
  // 45 characters are cut to 40, and "short" has 5 and gets 35 spaces. Two more spaces follow in
  // both lines, so the availabilities line up once the log has put its own two spaces before the
  // first.
  EXPECT_EQ(deviceOnboardingStateText(devices),
            std::string(40, 'x') + "  notPaired\n  short" + std::string(35, ' ') + "  pairedNeedsReconnect");
  EXPECT_EQ(deviceOnboardingStateText({}), "");

  // In the journal the line breaks of the argument are escaped, as in every argument.
  ObserverRig rig;
  rig.setCapture({screen(longId)});
  LogCapture log;
  auto observer = rig.makeObserver();
  ASSERT_TRUE(listIs(*observer, {longId}));
  // One device gives an argument without line breaks, so nothing in it is escaped and the entry
  // can be compared as plain text.
  EXPECT_EQ(log.messages()[indexOf(log, kStateLog)], kStateLog + std::string(40, 'x') + "  available");
}

TEST(DeviceOnboardingObserver, ReleasingItStopsBothMonitorsWithoutKeepingIt) {
  ObserverRig rig;
  rig.setCapture({screen("phone")});
  LogCapture log;
  auto observer = rig.makeObserver();
  ASSERT_TRUE(listIs(*observer, {"phone"}));
  // With a device known there is no warm-up, so the prompt side alone sleeps on the clock. Waiting
  // for that lets the release meet it in the middle of its wait.
  ASSERT_TRUE(test::eventually([&] { return rig.clock.sleepers() == 1; }));
  const std::weak_ptr<DeviceOnboardingObserver> weak = observer;
  observer.reset();
  // Checked without waiting. A monitor with a strong reference would keep the observer alive, and
  // the stops asked for while it is deallocated would never come.
  EXPECT_TRUE(weak.expired()) << "no monitor holds the observer";
  ASSERT_TRUE(test::eventually([&] { return log.contains(kDeviceSideStopped) && log.contains(kPromptSideStopped); }));
  const long cancelling = indexOf(log, "Cancelling monitors during deallocation.");
  ASSERT_GE(cancelling, 0);
  EXPECT_LT(cancelling, indexOf(log, "Cancelled monitors during deallocation."));
  // The stops are asked for between the two lines; the monitors end on their own threads.
  EXPECT_LT(cancelling, indexOf(log, kDeviceSideStopped));
  EXPECT_LT(cancelling, indexOf(log, kPromptSideStopped));
  // A monitor that is stopped must say so once, not again for a second request.
  EXPECT_EQ(log.count(kDeviceSideStopped), 1u);
  EXPECT_EQ(log.count(kPromptSideStopped), 1u);
}

// At shutdown the discovery goes before the pool's last tasks, which may include the monitors of
// an observer just released: they must still be able to reach it.
TEST(DeviceOnboardingObserver, MonitorsEndingAfterTheDiscoveryWasLetGoStillReachIt) {
  ObserverRig rig;
  LogCapture log;
  auto observer = rig.makeObserver();
  // The device side warms up (no device yet) and the prompt side waits for its next poll.
  ASSERT_TRUE(test::eventually([&] { return log.contains(kWarmingUp) && rig.clock.sleepers() == 2; }));
  const std::weak_ptr<ExternalDeviceDiscovery> discovery = rig.discovery;
  // The rig gives up its reference, so from here on the device side's own one keeps the discovery
  // alive.
  rig.discovery.reset();
  ASSERT_FALSE(discovery.expired()) << "the device side holds the discovery until it ends";
  // Woken by the stop, the device side asks the discovery for its list once more.
  observer.reset();
  ASSERT_TRUE(test::eventually([&] { return log.contains(kDeviceSideStopped); }));
  // The stop may be logged before the monitor drops its reference, so the expiry is waited for and
  // not checked at once.
  EXPECT_TRUE(test::eventually([&] { return discovery.expired(); })) << "and lets it go then";
}

TEST(DeviceOnboardingObserver, WithTheReceiverNotStartedItLogsAFaultAndFollowsOnlyNewDevices) {
  ObserverRig rig;
  rig.post({});
  rig.setCapture({screen("old")});
  // The rig's mobile-device side has reported, which in the other tests is enough for partial
  // states; the receiver that was not started is what rules them out here. Declared before the
  // observer, it is also destroyed after it.
  AppleMobileDeviceNotificationReceiver neverStarted;
  LogCapture log;
  auto observer = rig.makeObserver(&neverStarted);
  EXPECT_FALSE(observer->canObservePartiallyConnectedStates());
  const auto entries = log.entries();
  // Matched by its beginning only, because the details of the error may follow in the same
  // message.
  const auto fault = std::find_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
    return entry.message.rfind("Unable to determine if partial device states are available: VidlaneInternalError", 0) ==
           0;
  });
  ASSERT_NE(fault, entries.end());
  EXPECT_EQ(fault->level, LogLevel::fault);

  ASSERT_TRUE(listIs(*observer, {"old"}));
  // The rig's devices still reach the observer, so a device not paired can be listed. It is
  // followed because it was absent from the first list.
  rig.post({mobileDevice("new", true, false)});
  ASSERT_TRUE(listIs(*observer, {"new", "old"}));
  EXPECT_EQ(observedIds(*observer), std::vector<std::string>{"new"});
}

TEST(DeviceOnboardingObserver, AFilterWriteIsOneChangeAndRefiltersAtOnce) {
  ObserverRig rig;
  rig.setCapture({screen("old")});
  auto observer = rig.makeObserver();
  ASSERT_TRUE(listIs(*observer, {"old"}));
  int changes = 0;
  // Without a receiver object Qt runs the lambda directly inside the emission, so the count needs
  // no event loop.
  QObject::connect(observer.get(), &DeviceOnboardingObserver::changed, [&] { ++changes; });

  observer->setOnlyNewlyAvailableDevices(false);
  EXPECT_EQ(observedIds(*observer), std::vector<std::string>{"old"});
  EXPECT_EQ(changes, 1);
  observer->setOnlyNewlyAvailableDevices(true);
  EXPECT_TRUE(observedIds(*observer).empty());
  observer->setOnlyNewlyAvailableDevices(true);
  EXPECT_EQ(changes, 3) << "a write of the same value is a change too";
}

TEST(DeviceOnboardingObserver, ADeviceListIsOneChangeAndNeverReadHalfDone) {
  ObserverRig rig;
  rig.post({});
  rig.setCapture({screen("always")});
  auto observer = rig.makeObserver();
  ASSERT_TRUE(listIs(*observer, {"always"}));
  // What the slot of each change reads: the whole list and the observation made from it.
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> seen;
  // Connected after the first list, so that `seen` starts with the next one. The lambda runs
  // inside the emission and records what a slot would read at that moment: a list published before
  // its observation would show as a wrong pair, and separate emissions as more than one entry.
  QObject::connect(observer.get(), &DeviceOnboardingObserver::changed,
                   [&] { seen.emplace_back(idsOf(observer->allDevices()), observedIds(*observer)); });

  rig.post({mobileDevice("new", true, false)});
  ASSERT_TRUE(listIs(*observer, {"always", "new"}));
  ASSERT_EQ(seen.size(), 1u) << "the list, the identifiers at start and the newly available ones change together";
  EXPECT_EQ(seen[0].first, (std::vector<std::string>{"always", "new"}));
  EXPECT_EQ(seen[0].second, std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace rimlo
