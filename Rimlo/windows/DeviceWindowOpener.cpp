/*
 * Turns lists of device states into windows to open. A monitor thread takes each list from the
 * stream and posts it to a serial queue, where Core compares it with its earlier records, asks the
 * settings about devices that came back and collects the wanted ones as pending. An opening pass
 * acts on the pending devices only while no pause token is held: those with a known model get
 * windows, and one without goes to onboarding, both in a task on the main executor. Handing back a
 * token runs the same pass, so what gathered during a pause can open then.
 */
#include "Rimlo/windows/DeviceWindowOpener.h"

#include <cmath>
#include <ctime>
#include <future>
#include <limits>
#include <map>
#include <set>

#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "foundation/logging/Logger.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {

namespace {

// Built on first use; the language makes that initialization thread-safe, which matters because
// the monitor thread, the queue and the main executor all log through it.
const Logger& logger() {
  static const Logger instance = Logger::app("DeviceWindowOpener");
  return instance;
}

// Seconds from the distant past (0001-01-01 00:00:00 UTC) to the Unix epoch.
constexpr double kDistantPastToEpochSeconds = 62135596800.0;

// Cuts first, then pads with blanks, so the result has exactly `width` bytes: "abc" at width 5
// gives "abc" and two blanks. It counts bytes, not displayed characters.
std::string fitted(const std::string& text, std::size_t width) {
  std::string result = text.substr(0, width);
  result.resize(width, ' ');
  return result;
}

// A known model decides alone. The guess is asked only when there is no model, and a guess that
// gives no answer counts as no.
bool isAppleTV(const ExternalDevice& device) {
  if (const auto model = device.model()) return model->family() == DeviceFamily::appleTV;
  return device.missingModelLooksLikeAppleTV().value_or(false);
}

}  // namespace

std::string openerDateText(std::optional<std::chrono::system_clock::time_point> time) {
  if (!time) return "0001-01-01 00:00:00 +0000";
  const std::time_t seconds = std::chrono::system_clock::to_time_t(*time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // The finished text takes 25 characters and a terminator for a four-digit year, so 40 leaves
  // room.
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

std::string deviceWindowOpenerStateLine(const std::string& deviceId, const std::string& windowState,
                                        const std::string& availability) {
  // The last width fits the longest usual text exactly: "unavailable(since: " is 19 characters,
  // the date 25 and the closing bracket 1, which makes 45. A whole line is 40 + 2 + 14 + 2 + 45 =
  // 103 characters.
  return fitted(deviceId, 40) + "  " + fitted(windowState, 14) + "  " + fitted(availability, 45);
}

std::string DeviceWindowOpener::tokenText(const QUuid& token) {
  return token.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The opener's state. Every field but the constants is touched only by tasks of the queue
// "DeviceWindowOpenerActor" (one at a time): that queue guards them.
struct DeviceWindowOpener::Core {
  // The opener's record of one device. Unavailable without times: since the distant past.
  struct Availability {
    bool available = false;
    // Steady time of leaving, used for the return rule; set together with wallSince, which serves
    // the log text. Both stay empty while the device is available and for a device that was never
    // seen leaving.
    std::optional<Clock::TimePoint> since;
    std::optional<std::chrono::system_clock::time_point> wallSince;

    std::string text() const {
      return available ? "available" : "unavailable(since: " + openerDateText(wallSince) + ")";
    }
  };

  Core(Environment environment, DeviceWindowOpener& owner) : environment(std::move(environment)), owner(owner) {}

  const Environment environment;
  DeviceWindowOpener& owner;
  const QUuid pauseAtStartToken = QUuid::createUuid();
  // Starts with the start token already in it, so the opener is paused from its first task on.
  // This initializer reads pauseAtStartToken, which therefore has to stay declared above it.
  std::set<QUuid> pauseTokens{pauseAtStartToken};
  std::map<std::string, Availability> deviceAvailability;
  // Devices waiting for an opening pass, in the order they were added. Entries survive a paused
  // pass and leave when they are handed on or when the device becomes unavailable.
  std::vector<ExternalDeviceRef> pendingWindowsToOpen;

  void pause(const QUuid& token) {
    const std::string text = tokenText(token);
    logger().info("Pausing device window opener, using token %{public}s.", text);
    pauseTokens.insert(token);
    logger().log("Paused device window opener, using token %{public}s. (%{public}ld tokens remaining)", text,
                 static_cast<long>(pauseTokens.size()));
  }

  void resume(const QUuid& token, const ExternalDeviceRef& device) {
    const std::string text = tokenText(token);
    logger().info("Resuming device window opener, using token %{public}s.", text);
    // A token that is not in the set, such as one handed back twice, is only logged. The device is
    // still scheduled and the pass still runs, and other holders' tokens are unaffected.
    if (pauseTokens.erase(token) == 0) {
      logger().error("Can't remove pause token %{public}s since it isn't in the set.", text);
    }
    logger().log("Resumed device window opener, using token %{public}s. (%{public}ld tokens remaining)", text,
                 static_cast<long>(pauseTokens.size()));
    if (device) {
      // Compared by identifier, not by pointer, so another object for the same device also counts
      // as already pending.
      const bool pending = std::any_of(pendingWindowsToOpen.begin(), pendingWindowsToOpen.end(),
                                       [&](const ExternalDeviceRef& other) { return other->id() == device->id(); });
      if (!pending) {
        pendingWindowsToOpen.push_back(device);
        logger().log("Scheduled opening window for %{public}s.", device->id());
      }
    }
    // Runs even when other tokens remain; the pass itself then finds the set not empty and leaves
    // the pending devices for a later resume.
    openPendingWindows();
    scheduleStateLog();
  }

  void start() {
    logger().info("Starting device window opener.");
    resume(pauseAtStartToken, nullptr);
    logger().log("Started device window opener.");
  }

  double secondsSince(const Availability& old, Clock::TimePoint now,
                      std::chrono::system_clock::time_point wallNow) const {
    // A device seen leaving is timed on the steady clock, so a changed system time cannot alter
    // the result. Without a leaving time the absence counts from the distant past: at 2026-03-01
    // 12:00:00 UTC that is 1772366400 + 62135596800 = 63907963200 seconds, far over the threshold,
    // so a device first seen as available is decided on.
    if (old.since) return std::chrono::duration<double>(now - *old.since).count();
    return std::chrono::duration<double>(wallNow.time_since_epoch()).count() + kDistantPastToEpochSeconds;
  }

  // Compares each device with its record and acts on the change. Only devices in the list are
  // looked at; one that is missing from it keeps its record and is not taken as having left.
  void deviceAvailabilityChanged(const std::vector<ExternalDeviceRef>& devices) {
    // Both clocks are read once per list, so all devices leaving in the same list get the same
    // times.
    const Clock::TimePoint now = environment.clock.now();
    const auto wallNow = environment.wallClock();
    for (const ExternalDeviceRef& device : devices) {
      // Skipped before anything is recorded, so these devices are never scheduled from the stream
      // and have no line in the state log.
      if (isAppleTV(*device)) continue;
      const std::string& id = device->id();
      const auto found = deviceAvailability.find(id);
      // A copy, because the map entry is overwritten below while the old state is still needed. A
      // device without an entry starts as unavailable without times.
      const Availability old = found != deviceAvailability.end() ? found->second : Availability{};
      Availability next;
      if (device->availability() == DeviceAvailability::available) {
        next.available = true;
      } else if (old.available) {
        next.since = now;
        next.wallSince = wallNow;
      } else {
        // Keeps the first leaving time, so repeated lists with an unavailable device do not
        // restart the measurement.
        next = old;
      }
      // Stored before the decision, so a return that is ignored still counts as available: the
      // next list finds it "still available" and does not decide on it again.
      deviceAvailability[id] = next;

      if (old.available && next.available) {
        logger().debug("Device %{public}s still available.", id);
      } else if (old.available) {
        logger().debug("Device %{public}s became unavailable.", id);
        // A device that leaves while it waits, for example during a pause, is dropped so that a
        // later resume does not open a window for it.
        std::erase_if(pendingWindowsToOpen, [&](const ExternalDeviceRef& other) { return other->id() == id; });
      } else if (!next.available) {
        logger().debug("Device %{public}s still unavailable. Since %{public}s.", id, openerDateText(old.wallSince));
      } else {
        const double elapsed = secondsSince(old, now, wallNow);
        // The limit itself is still ignored. A device that left at 10.0 s is ignored when back at
        // 12.5 s (2.5) or 13.0 s (3.0), and decided on at 13.5 s (3.5).
        if (!(elapsed > kThresholdSeconds)) {
          logger().log(
              "Ignoring device %{public}s becoming available after %{public}f seconds. (Threshold: %{public}f "
              "seconds.)",
              id, elapsed, kThresholdSeconds);
          continue;
        }
        decide(device, elapsed);
      }
    }
  }

  void decide(const ExternalDeviceRef& device, double elapsed) {
    using Setting = DeviceSpecificSettings::OpenWindowSetting;
    const std::string& id = device->id();
    // Read anew for each decision, so a changed setting applies from the device's next return. A
    // device's own entry wins over the global setting unless it says to follow the default.
    const auto map = SettingsKeys{}.deviceSpecificSettings.read(environment.settings);
    const auto entry = map.find(id);
    const Setting setting = entry != map.end() ? entry->second.onConnectOpenWindow : Setting::followDefault;
    switch (setting) {
      case Setting::followDefault:
        logger().info("Following default settings, since no specific setting has been set for device %{public}s.", id);
        if (SettingsKeys{}.onConnectOpenWindow.read(environment.settings)) {
          logger().log(
              "Adding device %{public}s to list of devices to open a window for, because global onConnectOpenWindow "
              "is set to true and no device specific setting is available. It became available after %{public}f "
              "seconds. (Threshold: %{public}f seconds.)",
              id, elapsed, kThresholdSeconds);
          pendingWindowsToOpen.push_back(device);
        } else {
          logger().log(
              "Ignoring device %{public}s that became available, because global onConnectOpenWindow is set to false "
              "and no device specific setting is available.",
              id);
        }
        break;
      case Setting::openWindow:
        logger().log(
            "Adding device %{public}s to list of devices to open a window for, because device specific "
            "onConnectOpenWindow setting is 'open window'. It became available after %{public}f seconds. "
            "(Threshold: %{public}f seconds.)",
            id, elapsed, kThresholdSeconds);
        pendingWindowsToOpen.push_back(device);
        break;
      case Setting::doNothing:
        logger().log(
            "Ignoring device %{public}s that became available, because device specific onConnectOpenWindow "
            "setting is set to 'do nothing'.",
            id);
        break;
    }
  }

  void openPendingWindows(const std::shared_ptr<Core>& self) {
    if (pendingWindowsToOpen.empty()) {
      logger().info("No pending windows to open.");
      return;
    }
    logger().info("Opening %{public}ld pending windows.", static_cast<long>(pendingWindowsToOpen.size()));
    // Returns before the pending list is touched, so nothing is lost while paused; the pass after
    // the last token is handed back finds all of it.
    if (!pauseTokens.empty()) {
      logger().log("Currently paused with %{public}ld tokens, won't open %{public}ld pending windows.",
                   static_cast<long>(pauseTokens.size()), static_cast<long>(pendingWindowsToOpen.size()));
      return;
    }
    std::vector<ExternalDeviceRef> known;
    std::vector<ExternalDeviceRef> unknown;
    for (const ExternalDeviceRef& device : pendingWindowsToOpen) {
      // The same two model sources that openDeviceWindows tries, so a device passed on as known is
      // one it can find a model for.
      const bool hasModel = device->model().has_value() || storedDeviceModel(device->id(), environment.settings);
      (hasModel ? known : unknown).push_back(device);
    }
    // Only one device goes to onboarding per pass; the others without a model stay pending. With A
    // known and B and C unknown, A gets a window, B the onboarding, and C waits for a later pass.
    ExternalDeviceRef onboarding = unknown.empty() ? nullptr : unknown.front();
    pendingWindowsToOpen = unknown.size() < 2 ? std::vector<ExternalDeviceRef>{}
                                              : std::vector<ExternalDeviceRef>(unknown.begin() + 1, unknown.end());
    logger().debug("Did reset pending windows to open.");
    // The weak pointer lets the task do nothing once the opener is gone. A pause that reaches the
    // queue after this post no longer holds these openings back.
    environment.mainQueue.post([weak = std::weak_ptr<Core>(self), known = std::move(known), onboarding] {
      const auto core = weak.lock();
      if (!core) return;
      const long created = core->environment.host.openWindows(known);
      logger().log("Created %{public}ld new device windows, handled %{public}ld pending windows in total.", created,
                   static_cast<long>(known.size() + (onboarding ? 1 : 0)));
      if (onboarding) core->environment.host.openOnboarding(onboarding, core->owner);
    });
  }

  // Copies the records and pending identifiers here, because the main task must not read state
  // that belongs to the queue; the window identifiers are read there instead. The two halves can
  // therefore be from slightly different moments.
  void scheduleStateLog(const std::shared_ptr<Core>& self) {
    std::vector<std::pair<std::string, std::string>> records;
    for (const auto& [id, availability] : deviceAvailability) records.emplace_back(id, availability.text());
    std::set<std::string> pending;
    for (const auto& device : pendingWindowsToOpen) pending.insert(device->id());
    environment.mainQueue.post(
        [weak = std::weak_ptr<Core>(self), records = std::move(records), pending = std::move(pending)] {
          const auto core = weak.lock();
          if (!core) return;
          const auto windowIds = core->environment.host.windowDeviceIds();
          const std::set<std::string> open(windowIds.begin(), windowIds.end());
          std::string text;
          for (const auto& [id, availability] : records) {
            // An open window wins over a pending entry when a device has both.
            const char* state = open.count(id) != 0      ? "window open   "
                                : pending.count(id) != 0 ? "window pending"
                                                         : "window closed ";
            if (!text.empty()) text += "\n  ";
            text += deviceWindowOpenerStateLine(id, state, availability);
          }
          logger().log("Device window opener state:\n  %{public}s", text);
        });
  }

  // The unary forms the operations above use; `self` is the owner's shared pointer to this.
  std::weak_ptr<Core> weakSelf;
  // The lock succeeds because every queued task holds Core by a shared pointer while it runs.
  void openPendingWindows() { openPendingWindows(weakSelf.lock()); }
  void scheduleStateLog() { scheduleStateLog(weakSelf.lock()); }
};

DeviceWindowOpener::DeviceWindowOpener(Environment environment, Stream<std::vector<ExternalDeviceRef>> devices)
    : core_(std::make_shared<Core>(std::move(environment), *this)),
      queue_("DeviceWindowOpenerActor", core_->environment.pool) {
  core_->weakSelf = core_;
  // Started last, when core_, queue_ and weakSelf are ready, since it may post at once. The loop
  // ends when the stream yields no further list.
  monitor_ = std::jthread([this, devices = std::move(devices)](std::stop_token stop) mutable {
    while (auto list = devices.next(stop)) {
      queue_.post([core = core_, list = std::move(*list)] {
        core->deviceAvailabilityChanged(list);
        core->openPendingWindows();
        core->scheduleStateLog();
      });
    }
    logger().error("External device monitor stopped.");
  });
}

DeviceWindowOpener::~DeviceWindowOpener() {
  logger().info("Cancelling monitor during deallocation.");
  // Joined here so that no further list can be posted while the queue and Core are being
  // destroyed.
  if (monitor_.joinable()) {
    monitor_.request_stop();
    monitor_.join();
  }
  logger().log("Cancelled monitor during deallocation.");
}

void DeviceWindowOpener::start() {
  queue_.post([core = core_] { core->start(); });
}

QUuid DeviceWindowOpener::pause() {
  // Made on the caller's thread, so it can be returned without waiting for the queue.
  const QUuid token = QUuid::createUuid();
  queue_.post([core = core_, token] { core->pause(token); });
  return token;
}

void DeviceWindowOpener::resume(const QUuid& token, ExternalDeviceRef device) {
  queue_.post([core = core_, token, device = std::move(device)] { core->resume(token, device); });
}

void DeviceWindowOpener::waitForQueue() {
  queue_.sync([] {});
}

}  // namespace rimlo
