#pragma once
#include <functional>
#include <stop_token>
#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/time/Clock.h"
#include "platform/CameraAccess.h"
#include "platform/UsbAuthorization.h"

namespace rimlo {

class Metrics;

// What the prompt side of the onboarding observer reads in one poll: the devices the computer's USB
// protection holds back (the counterpart of the system's accessory prompt) and the camera
// permission. A plain value.
struct PermissionReading {
  std::vector<platform::PendingUsbDevice> permissionPrompts;
  platform::CameraAuthorizationStatus cameraAuthorizationStatus = platform::CameraAuthorizationStatus::notDetermined;
  bool operator==(const PermissionReading&) const = default;
};

// One poll's reading, taken afresh. Any thread.
PermissionReading readPermissions(platform::UsbAuthorization& usbAuthorization, platform::CameraAccess& cameraAccess);

// The prompt side of the onboarding observer: polls the pending devices and the camera permission,
// the first time at once and then every `pollInterval`, and hands a reading that differs from the
// one it last published to `publish`. When the permission turns to authorized it sends "Permissions
// Granted". It never holds the observer: it asks `observerExists` and publishes through a function
// that reaches the observer, if still there, on the main queue.
struct PermissionPopupMonitor {
  platform::UsbAuthorization& usbAuthorization;
  platform::CameraAccess& cameraAccess;
  Metrics& metrics;
  std::function<bool()> observerExists;
  std::function<void(PermissionReading)> publish;
  Clock& clock;
  Clock::Duration pollInterval;
  // What the observer starts with: no prompts and the permission it read when it was made.
  PermissionReading initiallyPublished;
  Logger logger;

  // The task's body, on a worker of the pool. Returns at the next poll after `stop` is requested;
  // the wait between polls ends on it.
  void run(std::stop_token stop) const;
};

}  // namespace rimlo
