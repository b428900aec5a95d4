#pragma once
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "foundation/globals/Installed.h"
#include "foundation/signals/Stream.h"
#include "foundation/threading/Executor.h"
#include "foundation/threading/SerialQueue.h"
#include "foundation/time/Clock.h"

namespace rimlo {

class DeviceWindowOpener;
class UserDefaults;

// What the opener does on the main queue: the windows, the onboarding and what the state log reads.
// Every call comes on the opener's main executor.
class DeviceWindowOpenerHost {
 public:
  virtual ~DeviceWindowOpenerHost() = default;
  // Opens (or shows again) the windows of `devices`, in order; returns how many it made or showed.
  virtual long openWindows(const std::vector<ExternalDeviceRef>& devices) = 0;
  // Opens onboarding for `device`, whose model is not known; onboarding pauses `opener`.
  virtual void openOnboarding(const ExternalDeviceRef& device, DeviceWindowOpener& opener) = 0;
  // The device identifiers of every device window alive, in window order.
  virtual std::vector<std::string> windowDeviceIds() const = 0;
};

// Opens a device window by itself when a device becomes available, as the global
// "onConnectOpenWindow" and the per-device settings ask, and holds openings back while anything
// holds a pause token. It holds the pause-at-start token from construction until start().
//
// Every decision and all state live on the serial queue "DeviceWindowOpenerActor"; each operation
// posts one task there and returns at once, so calls made from one thread apply in the order they
// were made. A monitor thread drains the device stream into that queue: per list, the availability
// step, the opening pass and the state log run as one task. Windows, onboarding and the state log
// run on the main executor in tasks the queue posts and does not wait for.
//
// The 3.0 s return rule is measured on the steady `clock`; `wallClock` only dates log lines.
// Callable from any thread; destroyed on the main thread (the main tasks it posted then do
// nothing). `settings`, `pool`, `mainQueue`, `clock` and `host` must outlive it.
class DeviceWindowOpener {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  struct Environment {
    const UserDefaults& settings;
    Executor& pool;
    Executor& mainQueue;
    const Clock& clock;
    WallClock wallClock;
    DeviceWindowOpenerHost& host;
  };

  // The return rule: a device back within this many seconds of leaving is not decided on.
  static constexpr double kThresholdSeconds = 3.0;

  DeviceWindowOpener(Environment environment, Stream<std::vector<ExternalDeviceRef>> devices);
  ~DeviceWindowOpener();
  DeviceWindowOpener(const DeviceWindowOpener&) = delete;
  DeviceWindowOpener& operator=(const DeviceWindowOpener&) = delete;

  // The process's opener, installed by the shell.
  static DeviceWindowOpener& shared() { return Installed<DeviceWindowOpener>::get(); }

  // Hands back the pause-at-start token and runs an opening pass.
  void start();
  // A new token, held until handed back with resume(); returned before it reaches the set.
  QUuid pause();
  // Hands back `token`; a given `device` is scheduled for a window (unless already pending).
  void resume(const QUuid& token, ExternalDeviceRef device = nullptr);

  // Waits until every task posted so far to the queue has run (tests and shutdown). Never from the
  // queue itself.
  void waitForQueue();

  // A token as log lines and callers write it: the upper-case UUID without braces.
  static std::string tokenText(const QUuid& token);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  // After the core, which its tasks use; destroyed before it (waits for the running task).
  SerialQueue queue_;
  // Drains the device stream into the queue; stopped and joined first at destruction.
  std::jthread monitor_;
};

// The state log's line for one device: its identifier padded or cut to 40 characters, the window
// state (14), the availability text padded or cut to 45, separated by two blanks.
std::string deviceWindowOpenerStateLine(const std::string& deviceId, const std::string& windowState,
                                        const std::string& availability);
// A wall time as the log lines write it: "2026-03-01 12:00:00 +0000" (UTC); none is the distant past.
std::string openerDateText(std::optional<std::chrono::system_clock::time_point> time);

}  // namespace rimlo
