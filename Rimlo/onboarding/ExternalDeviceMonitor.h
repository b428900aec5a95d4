#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Stream.h"
#include "foundation/time/Clock.h"

namespace rimlo {

// What the device side of the onboarding observer publishes for one device list, all of it in one
// step: the list as discovery gave it, the identifiers of the first list (only with the first
// publication) and every identifier seen not available so far.
struct DeviceListPublication {
  std::vector<ExternalDeviceRef> devices;
  std::optional<std::set<std::string>> availableAtStartDeviceIds;
  std::set<std::string> newlyAvailableDeviceIds;
};

// The device side of the onboarding observer: waits for discovery to warm up, then hands every
// device list discovery announces to `publish`, in order, until stopped or until the observer is
// gone. It never holds the observer: it asks `observerExists` and publishes through a function
// that reaches the observer, if still there, on the main queue.
struct ExternalDeviceMonitor {
  // A new stream of discovery's device lists (the current one first, outside its warm-up).
  std::function<Stream<std::vector<ExternalDeviceRef>>()> devicesStream;
  std::function<bool()> observerExists;
  std::function<void(DeviceListPublication)> publish;
  Clock& clock;
  // How long to wait when discovery knows no device yet.
  Clock::Duration warmUp;
  Logger logger;

  // The task's body, on a worker of the pool. Returns soon after `stop` is requested: every wait
  // (for a list, the warm-up) ends on it.
  void run(std::stop_token stop) const;
};

// The state line's argument: one line per device, its identifier padded or cut to 40 characters,
// two spaces and its availability's case name, the lines joined by a line break and two spaces.
std::string deviceOnboardingStateText(const std::vector<ExternalDeviceRef>& devices);

}  // namespace rimlo
