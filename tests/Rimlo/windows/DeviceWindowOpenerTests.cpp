/*
 * Drives the device window opener with simulated devices and checks when it opens a window, starts
 * onboarding or leaves a device alone. OpenerRig writes device lists into a stream, the opener
 * works through them on its own queue and posts the outcome to the main queue, and RecordingHost
 * notes what arrives there. Time and the main queue move only when a test moves them, so a test
 * has to settle the rig after each call on the opener before it reads the host. The last fixture
 * replaces the recording host with openDeviceWindows and real window objects, which live in an
 * application-wide list and must be deleted between tests.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <thread>

#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowOpener.h"
#include "Rimlo/windows/DeviceWindowOpening.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/BackgroundPool.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/TestSupport.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using Setting = DeviceSpecificSettings::OpenWindowSetting;

// A null model gives a device without a catalogue model. The opener sends such a device to
// onboarding unless the settings name a known model for it.
ExternalDeviceRef device(const std::string& id, const char* model, DeviceAvailability availability) {
  std::optional<DeviceModel> catalogueModel;
  if (model != nullptr) catalogueModel = DeviceModel::fromID(model);
  return std::make_shared<ExternalDevice>(id, id + " name", catalogueModel, availability);
}

ExternalDeviceRef phone(const std::string& id, DeviceAvailability availability = DeviceAvailability::available) {
  return device(id, "iPhone15,2", availability);
}

// What the opener asks of the main queue, recorded: every window pass with its devices, every
// onboarding with its device, and the identifiers the state log is told have windows.
class RecordingHost final : public DeviceWindowOpenerHost {
 public:
  // Reports every device as newly opened, which is the number the opener puts in its "Created N
  // new device windows" line. Identifiers pile up in `windows` and stay there when a device goes,
  // so a test that needs a closed window clears that list itself.
  long openWindows(const std::vector<ExternalDeviceRef>& devices) override {
    std::vector<std::string> ids;
    for (const auto& device : devices) ids.push_back(device->id());
    passes.push_back(ids);
    for (const auto& id : ids) windows.push_back(id);
    return static_cast<long>(ids.size());
  }
  void openOnboarding(const ExternalDeviceRef& device, DeviceWindowOpener& opener) override {
    onboardings.push_back(device->id());
    if (onOnboarding) onOnboarding(device, opener);
  }
  std::vector<std::string> windowDeviceIds() const override { return windows; }

  std::vector<std::vector<std::string>> passes;
  std::vector<std::string> windows;
  std::vector<std::string> onboardings;
  std::function<void(const ExternalDeviceRef&, DeviceWindowOpener&)> onOnboarding;
};

// An opener over a device stream the test writes, a manual clock (steady) with a wall clock that
// moves with it, its own settings, and a main queue the test drains.
class OpenerRig {
 public:
  // The opener is made in the body, after all members exist, because its environment refers to the
  // settings, pool, executor, clock and host of this rig.
  OpenerRig() {
    auto [stream, writer] = Stream<std::vector<ExternalDeviceRef>>::make();
    writer_.emplace(writer);
    opener = std::make_unique<DeviceWindowOpener>(
        DeviceWindowOpener::Environment{settings, pool, main, clock,
                                        [this] {
                                          // Wall time is a fixed epoch plus what the manual clock
                                          // has advanced: after advance(1s) it reads 1'800'000'001
                                          // s. Dates in the state log are therefore the same on
                                          // every run.
                                          return std::chrono::system_clock::time_point(1'800'000'000s) +
                                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                     clock.now() - start_);
                                        },
                                        host},
        std::move(stream));
  }
  // Members die in reverse order, which would take writer_ and start_ before the opener. Resetting
  // it here ends its monitor while everything it refers to is still alive.
  ~OpenerRig() { opener.reset(); }

  // Hands one list to the opener and waits until its task and the main tasks it posted have run.
  void list(const std::vector<ExternalDeviceRef>& devices) {
    // The monitor thread posts the list's task; its state log is the first one after everything
    // posted before has run.
    settle();
    // The wait is for a count above this one, not just for the line to be present, since earlier
    // lists have logged the same line. A timeout fails the test but returns only from this method,
    // so the calling test runs on.
    const std::size_t before = log.count("Device window opener state:");
    writer_->yield(devices);
    ASSERT_TRUE(test::eventually(
        [&] {
          settle();
          return log.count("Device window opener state:") > before;
        },
        5s));
  }
  // The opener's queue goes first because its tasks post to the main queue; the other order would
  // leave that work undone. This is a single round: anything a main task posts back to the opener
  // needs another call.
  void settle() {
    opener->waitForQueue();
    main.runAll();
  }
  void setDevice(const std::string& id, Setting setting) { setOnConnectOpenWindow(settings, id, setting); }

  // The folder stands before the settings because they are built from its path, and so it also
  // outlives them.
  test::TemporaryFolder folder;
  UserDefaults settings{folder.path()};
  ManualClock clock;
  BackgroundPool pool{2, 8};
  test::ManualExecutor main;
  RecordingHost host;
  LogCapture log;
  // Left public so that a test can call the opener directly or destroy it early; the rig's own
  // reset then does nothing.
  std::unique_ptr<DeviceWindowOpener> opener;

 private:
  // Must stay below `clock`, whose first reading it takes. It is set before the constructor body
  // runs, so the wall clock function can use it from the opener's first call.
  const Clock::TimePoint start_ = clock.now();
  std::optional<StreamWriter<std::vector<ExternalDeviceRef>>> writer_;
};

std::vector<std::string> ids(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

// A new opener already holds one pause token, which start() gives back. The device listed before
// that waits as pending and is opened by the pass that start() causes.
TEST(DeviceWindowOpener, ADevicePresentAtStartOpensOnStartAndNotBefore) {
  OpenerRig rig;
  rig.list({phone("a")});
  EXPECT_TRUE(rig.host.passes.empty()) << "the pause-at-start token holds the window back";
  EXPECT_TRUE(rig.log.contains("Currently paused with 1 tokens, won't open 1 pending windows."));
  rig.opener->start();
  rig.settle();
  EXPECT_EQ(rig.host.passes, std::vector<std::vector<std::string>>{ids({"a"})});
  EXPECT_TRUE(rig.log.contains("Created 1 new device windows, handled 1 pending windows in total."));
  EXPECT_TRUE(rig.log.contains("Started device window opener."));
}

// The 3.0 s rule on the steady clock, by how long the device was away; a device first seen
// unavailable counts as away since the distant past.
TEST(DeviceWindowOpener, AReturnIsDecidedOnlyAfterMoreThanThreeSeconds) {
  struct Row {
    const char* name;
    bool seenAvailableFirst;
    std::chrono::milliseconds away;
    bool opens;
  };
  // The limit itself is still too short: 3000 ms is ignored and 3010 ms opens a window.
  const Row rows[] = {
      {"first seen unavailable, back at once", false, 0ms, true},
      {"back after exactly 3.0 s", true, 3000ms, false},
      {"back after 3.01 s", true, 3010ms, true},
      {"back after 1 s", true, 1000ms, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenerRig rig;
    rig.opener->start();
    rig.settle();
    if (row.seenAvailableFirst) rig.list({phone("a")});
    // The first list has already opened a window for the device, so that pass is removed to leave
    // only the one the return may cause.
    rig.host.passes.clear();
    rig.list({phone("a", DeviceAvailability::notConnected)});
    rig.clock.advance(row.away);
    rig.list({phone("a")});
    EXPECT_EQ(!rig.host.passes.empty(), row.opens);
    EXPECT_EQ(rig.log.contains("Ignoring device a becoming available after"), !row.opens);
  }
}

TEST(DeviceWindowOpener, AnIgnoredReturnStaysIgnoredAfterASettingsChange) {
  OpenerRig rig;
  rig.opener->start();
  rig.list({phone("a")});
  rig.host.passes.clear();
  rig.list({phone("a", DeviceAvailability::notConnected)});
  rig.clock.advance(1s);
  rig.list({phone("a")});
  rig.setDevice("a", Setting::openWindow);
  rig.list({phone("a")});
  // The token is unknown to the opener, but such a resume still runs a pass. If the ignored return
  // had been left pending, this pass would open it.
  rig.opener->resume(QUuid::createUuid());
  rig.settle();
  EXPECT_TRUE(rig.host.passes.empty());
  EXPECT_TRUE(rig.log.contains("Device a still available."));
}

// The open decision by per-device setting and global setting; followDefault is no entry.
TEST(DeviceWindowOpener, TheDecisionFollowsTheDeviceSettingElseTheGlobalOne) {
  struct Row {
    std::optional<Setting> device;
    bool global;
    bool opens;
    const char* line;
  };
  const Row rows[] = {
      {std::nullopt, true, true, "because global onConnectOpenWindow is set to true"},
      {Setting::followDefault, true, true, "because global onConnectOpenWindow is set to true"},
      {std::nullopt, false, false, "because global onConnectOpenWindow is set to false"},
      {Setting::followDefault, false, false, "because global onConnectOpenWindow is set to false"},
      {Setting::openWindow, false, true, "setting is 'open window'"},
      {Setting::doNothing, true, false, "setting is set to 'do nothing'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    OpenerRig rig;
    // Both settings are written before the device is listed, since the decision is taken when the
    // device becomes available.
    if (row.device) rig.setDevice("a", *row.device);
    rig.settings.set("onConnectOpenWindow", PropertyValue(row.global));
    rig.opener->start();
    rig.list({phone("a")});
    EXPECT_EQ(!rig.host.passes.empty(), row.opens);
    EXPECT_TRUE(rig.log.contains(row.line));
    // An explicit followDefault must read like a missing entry, down to the log line that says no
    // specific setting exists.
    EXPECT_EQ(rig.log.contains("Following default settings, since no specific setting has been set for device a."),
              !row.device || *row.device == Setting::followDefault);
  }
}

TEST(DeviceWindowOpener, AppleTVsAreLeftOutOfTheRecordsAndTheStateLog) {
  OpenerRig rig;
  rig.opener->start();
  // Neither of the first two may reach onboarding. The second has no model, just like "x" in other
  // tests, which does get onboarding, so it has to be told apart by its identifier.
  rig.list({device("tv-model", "AppleTV5,3", DeviceAvailability::available),
            device("A-B-C-D-E", nullptr, DeviceAvailability::available), phone("a")});
  EXPECT_EQ(rig.host.passes, std::vector<std::vector<std::string>>{ids({"a"})});
  EXPECT_TRUE(rig.host.onboardings.empty());
  for (const auto& message : rig.log.messages()) {
    EXPECT_EQ(message.find("tv-model"), std::string::npos) << message;
    EXPECT_EQ(message.find("A-B-C-D-E"), std::string::npos) << message;
  }
}

TEST(DeviceWindowOpener, WhilePausedDevicesQueueAreDroppedWhenGoneAndTheLastResumeOpensTheRest) {
  OpenerRig rig;
  rig.opener->start();
  const QUuid first = rig.opener->pause();
  // start() has taken away the initial token, so these two pauses make the "2 tokens" of the log
  // lines below.
  const QUuid second = rig.opener->pause();
  rig.list({phone("a"), phone("b")});
  // Listing "b" as not connected takes it out of the pending windows, so the count falls from 2 to
  // 1 and only "a" is left for the last resume.
  rig.list({phone("a"), phone("b", DeviceAvailability::notConnected)});
  EXPECT_TRUE(rig.log.contains("Currently paused with 2 tokens, won't open 2 pending windows."));
  EXPECT_TRUE(rig.log.contains("Currently paused with 2 tokens, won't open 1 pending windows."));
  rig.opener->resume(first);
  rig.settle();
  EXPECT_TRUE(rig.host.passes.empty());
  rig.opener->resume(second);
  rig.settle();
  EXPECT_EQ(rig.host.passes, std::vector<std::vector<std::string>>{ids({"a"})});
  EXPECT_TRUE(rig.log.contains("Resumed device window opener, using token " + DeviceWindowOpener::tokenText(second) +
                               ". (0 tokens remaining)"));
}

TEST(DeviceWindowOpener, SeveralDevicesGoInOrderWithOneOnboarding) {
  OpenerRig rig;
  rig.opener->start();
  rig.list({phone("a"), device("x", nullptr, DeviceAvailability::available), phone("b"),
            device("y", nullptr, DeviceAvailability::available)});
  EXPECT_EQ(rig.host.passes, std::vector<std::vector<std::string>>{ids({"a", "b"})});
  EXPECT_EQ(rig.host.onboardings, ids({"x"}));
  // The three handled are "a", "b" and "x". One pass starts at most one onboarding, so "y" stays
  // pending and is not counted.
  EXPECT_TRUE(rig.log.contains("Created 2 new device windows, handled 3 pending windows in total."));
  // "y" waits; the next pass hands it to onboarding.
  rig.host.passes.clear();
  // An empty list still runs a pass and does not drop "y": being absent from a list is not the
  // same as being listed as unavailable.
  rig.list({});
  EXPECT_EQ(rig.host.onboardings, ids({"x", "y"}));
}

TEST(DeviceWindowOpener, AModelNamedByTheSettingsCountsAsKnown) {
  OpenerRig rig;
  setDeviceModelID(rig.settings, "x", "iPhone15,2");
  // A stored model counts only if the catalogue knows it, so "z" goes to onboarding although the
  // settings hold an entry for it.
  setDeviceModelID(rig.settings, "z", "NotInTheCatalogue1,1");
  rig.opener->start();
  rig.list({device("x", nullptr, DeviceAvailability::available), device("z", nullptr, DeviceAvailability::available)});
  EXPECT_EQ(rig.host.passes, std::vector<std::vector<std::string>>{ids({"x"})});
  EXPECT_EQ(rig.host.onboardings, ids({"z"}));
}

TEST(DeviceWindowOpener, AResumeNamingAPendingDeviceAddsNothing) {
  OpenerRig rig;
  const auto a = phone("a");
  const QUuid token = rig.opener->pause();
  rig.list({a});
  // Two tokens are held at this point, the initial one and this one. Giving back one leaves the
  // opener paused, so "a" cannot open before start().
  rig.opener->resume(token, a);
  rig.settle();
  EXPECT_FALSE(rig.log.contains("Scheduled opening window for a."));
  rig.opener->start();
  rig.settle();
  EXPECT_EQ(rig.host.passes, std::vector<std::vector<std::string>>{ids({"a"})}) << "a was pending once";

  // A device not pending is scheduled, whatever its availability.
  const auto gone = phone("gone", DeviceAvailability::notConnected);
  // The resume names a device no list has mentioned, and it is opened although it is not
  // connected. Asking for a device by name skips the availability check.
  rig.opener->resume(rig.opener->pause(), gone);
  rig.settle();
  EXPECT_TRUE(rig.log.contains("Scheduled opening window for gone."));
  EXPECT_EQ(rig.host.passes.back(), ids({"gone"}));
}

TEST(DeviceWindowOpener, AnEmptyListChangesNothing) {
  OpenerRig rig;
  rig.opener->start();
  rig.list({});
  EXPECT_TRUE(rig.log.contains("No pending windows to open."));
  EXPECT_TRUE(rig.host.passes.empty());
  // With no devices, the heading is followed directly by the indentation and no rows.
  EXPECT_TRUE(rig.log.contains("Device window opener state:\n  "));
}

// One FIFO queue: a resume made after its pause on one thread never overtakes it.
TEST(DeviceWindowOpener, PauseThenResumeFromOneThreadLeavesNoToken) {
  OpenerRig rig;
  rig.opener->start();
  std::thread([&] {
    // If a resume ran before its pause, it would log an unknown token and the pause would then
    // hold the opener for good. The join makes sure all 400 calls are made before the queue is
    // drained.
    for (int round = 0; round < 200; ++round) rig.opener->resume(rig.opener->pause());
  }).join();
  rig.settle();
  EXPECT_FALSE(rig.log.contains("Can't remove pause token"));
  rig.list({phone("a")});
  // Exactly one pass also shows that the 200 resumes, with nothing pending, did not call the host.
  EXPECT_EQ(rig.host.passes.size(), 1u) << "the opener was left paused";
}

TEST(DeviceWindowOpener, AnUnknownTokenLogsAndStillRunsAPass) {
  OpenerRig rig;
  const QUuid stranger = QUuid::createUuid();
  rig.opener->resume(stranger);
  rig.settle();
  EXPECT_TRUE(rig.log.contains("Can't remove pause token " + DeviceWindowOpener::tokenText(stranger) +
                               " since it isn't in the set."));
  // start() was not called, so the initial token is the one that remains.
  EXPECT_TRUE(rig.log.contains("(1 tokens remaining)"));
  EXPECT_EQ(DeviceWindowOpener::tokenText(stranger), stranger.toString(QUuid::WithoutBraces).toUpper().toStdString());
}

TEST(DeviceWindowOpener, TheStateLogPadsAndCutsItsColumns) {
  // The first column is 40 characters wide and the last 45, with two spaces between columns:
  // "short" gets 35 spaces and "available" gets 36. The middle text is passed in already padded to
  // 14 characters, the length of "window pending".
  EXPECT_EQ(deviceWindowOpenerStateLine("short", "window open   ", "available"),
            "short" + std::string(35, ' ') + "  window open     available" + std::string(36, ' '));
  const std::string longId(50, 'i');
  const std::string longText(60, 't');
  EXPECT_EQ(deviceWindowOpenerStateLine(longId, "window pending", longText),
            std::string(40, 'i') + "  window pending  " + std::string(45, 't'));

  OpenerRig rig;
  rig.opener->start();
  rig.list({phone("a")});
  // The host still counts the window of "a" as open, and the log would say so; clearing the list
  // makes it closed.
  rig.host.windows.clear();
  // "a" was available before and the clock has not moved, so its date is the rig's start time. "b"
  // has not been seen available, so it is shown as away since year 1.
  rig.list({phone("a", DeviceAvailability::notConnected), phone("b", DeviceAvailability::notConnected)});
  const std::string since =
      "unavailable(since: " + openerDateText(std::chrono::system_clock::time_point(1'800'000'000s)) + ")";
  EXPECT_EQ(since, "unavailable(since: 2027-01-15 08:00:00 +0000)");
  EXPECT_TRUE(rig.log.contains(deviceWindowOpenerStateLine("a", "window closed ", since)));
  EXPECT_TRUE(rig.log.contains(
      deviceWindowOpenerStateLine("b", "window closed ", "unavailable(since: 0001-01-01 00:00:00 +0000)")));
}

TEST(DeviceWindowOpener, DestructionStopsTheMonitor) {
  auto rig = std::make_unique<OpenerRig>();
  // Made after the rig, so it holds only what is logged from here on. The lines are checked
  // without waiting, so the monitor must have stopped by the time the reset returns.
  LogCapture log;
  rig->opener.reset();
  EXPECT_TRUE(log.contains("External device monitor stopped."));
  EXPECT_TRUE(log.contains("Cancelled monitor during deallocation."));
}

// openDeviceWindows over real device windows (offscreen; the records have no capture).
class OpenDeviceWindows : public ::testing::Test {
 protected:
  // Runs before `rig` is destroyed, so the windows go while the services they were opened with
  // still exist. It also empties the application-wide list, which the next test expects to hold
  // only its own windows.
  ~OpenDeviceWindows() override {
    for (DeviceWindow* window : applicationDeviceWindows()) delete window;
  }
  test::DeviceWindowRig rig;
  LogCapture log;
};

TEST_F(OpenDeviceWindows, OpensEachDeviceWithAKnownModelOnceWithIndexOne) {
  setDeviceModelID(rig.settings, "stored", "iPad13,4");
  setDeviceModelID(rig.settings, "outside", "NotInTheCatalogue1,1");
  // Stored for a device that brings its own model, to show which of the two wins: the window below
  // gets iPhone15,2, not this one.
  setDeviceModelID(rig.settings, "own", "iPad13,4");
  const auto existing = phone("existing");
  ASSERT_EQ(openDeviceWindows({existing}, rig.services()), 1);
  log.clear();

  const long count = openDeviceWindows({existing, device("stored", nullptr, DeviceAvailability::available),
                                        device("outside", nullptr, DeviceAvailability::available),
                                        device("none", nullptr, DeviceAvailability::available), phone("own")},
                                       rig.services());
  // Only "stored" and "own" are new. "existing" is skipped because its window is visible, and the
  // other two have no known model.
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(log.contains("Device existing already has an open window, won't open another window."));
  EXPECT_TRUE(log.contains("Unable to open window for device outside, no known model."));
  EXPECT_TRUE(log.contains("Unable to open window for device none, no known model."));
  std::map<std::string, std::string> models;
  for (DeviceWindow* window : applicationDeviceWindows()) {
    EXPECT_EQ(window->duplicateIndex(), 1);
    EXPECT_TRUE(window->isVisible());
    models[window->externalDevice()->id()] = window->deviceModel().id;
  }
  EXPECT_EQ(models, (std::map<std::string, std::string>{
                        {"existing", "iPhone15,2"}, {"stored", "iPad13,4"}, {"own", "iPhone15,2"}}));
  // The mark that a window is being opened must be cleared once the call returns, even though some
  // devices in the list were refused.
  EXPECT_FALSE(rig.activation.isOpeningWindow());
}

TEST_F(OpenDeviceWindows, AnEmptyListOpensNothingAndSaysNothing) {
  EXPECT_EQ(openDeviceWindows({}, rig.services()), 0);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(OpenDeviceWindows, AHiddenWindowIsShownAgainAndCounted) {
  const auto device = phone("back");
  ASSERT_EQ(openDeviceWindows({device}, rig.services()), 1);
  DeviceWindow* window = applicationDeviceWindows().front();
  window->hide();
  // Showing a hidden window again counts as 1 like opening one, but the same object is used and
  // the list does not grow.
  EXPECT_EQ(openDeviceWindows({device}, rig.services()), 1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(applicationDeviceWindows().size(), 1u);
  EXPECT_TRUE(log.contains("Showing the hidden window of device back again."));
  EXPECT_EQ(openDeviceWindows({device}, rig.services()), 0) << "a visible window is skipped";
}

}  // namespace
}  // namespace rimlo
