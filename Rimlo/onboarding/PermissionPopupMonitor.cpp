#include "Rimlo/onboarding/PermissionPopupMonitor.h"

#include "Rimlo/metrics/Metrics.h"

namespace rimlo {

PermissionReading readPermissions(platform::UsbAuthorization& usbAuthorization, platform::CameraAccess& cameraAccess) {
  return {usbAuthorization.pendingDevices(), cameraAccess.status()};
}

void PermissionPopupMonitor::run(std::stop_token stop) const {
  using platform::CameraAuthorizationStatus;
  logger.log("Initialized permission popup monitor.");
  // The monitor's own copy of what it published; the observer's fields belong to the main thread.
  PermissionReading published = initiallyPublished;
  while (!stop.stop_requested()) {
    PermissionReading reading = readPermissions(usbAuthorization, cameraAccess);
    if (observerExists() && reading != published) {
      if (reading.cameraAuthorizationStatus == CameraAuthorizationStatus::authorized &&
          published.cameraAuthorizationStatus != CameraAuthorizationStatus::authorized) {
        metrics.track(Event::permissionsGranted);
      }
      logger.info("Permission popup state: %ld visible.", static_cast<long>(reading.permissionPrompts.size()));
      logger.info("Camera authorization state: %{public}s", debugDescription(reading.cameraAuthorizationStatus));
      published = reading;
      publish(std::move(reading));
    }
    // Ended early only by the stop, which the loop's test then sees.
    clock.sleepFor(pollInterval, stop);
  }
  logger.log("Permission popup monitor stopped.");
}

}  // namespace rimlo
