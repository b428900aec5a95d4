#include "Rimlo/onboarding/DeviceOnboardingObserver.h"

#include "Rimlo/onboarding/ExternalDeviceMonitor.h"
#include "Rimlo/onboarding/PermissionPopupMonitor.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "VidlaneRimlo/discovery/ExternalDeviceDiscovery.h"
#include "foundation/errors/LocalizedError.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {

std::shared_ptr<DeviceOnboardingObserver> DeviceOnboardingObserver::make(Environment environment) {
  std::shared_ptr<DeviceOnboardingObserver> observer(new DeviceOnboardingObserver(environment));
  observer->startMonitors(environment);
  return observer;
}

DeviceOnboardingObserver::DeviceOnboardingObserver(const Environment& environment) {
  try {
    canObservePartiallyConnectedStates_ = environment.receiver.hasDeviceInformation();
  } catch (const std::exception& error) {
    const auto* localized = dynamic_cast<const LocalizedError*>(&error);
    logger_.fault("Unable to determine if partial device states are available: %{public}s",
                  localized != nullptr ? localized->debugDescription() : std::string(error.what()));
  }
  cameraAuthorizationStatus_ = environment.cameraAccess.status();
}

void DeviceOnboardingObserver::startMonitors(const Environment& environment) {
  const std::weak_ptr<DeviceOnboardingObserver> weakSelf = weak_from_this();
  // The monitors only ask whether the observer is still there; it is reached, and kept for the
  // length of one step, on the main queue alone, so its last release always happens there.
  const auto exists = [weakSelf] { return !weakSelf.expired(); };

  ExternalDeviceMonitor devices{
      // Held, not referred to: a release only asks the monitor to stop, and the shell lets the
      // discovery go before the pool's last tasks end.
      [discovery = environment.discovery.shared_from_this()] { return discovery->devicesStream(); },
      exists,
      [weakSelf](DeviceListPublication publication) {
        MainQueue::main().post([weakSelf, publication = std::move(publication)]() mutable {
          auto self = weakSelf.lock();
          if (!self) return;
          if (!self->availableAtStartDeviceIds_) {
            self->availableAtStartDeviceIds_ = std::move(publication.availableAtStartDeviceIds);
          }
          self->allDevices_ = std::move(publication.devices);
          self->newlyAvailableDeviceIds_ = std::move(publication.newlyAvailableDeviceIds);
          emit self->changed();
        });
      },
      environment.clock,
      environment.timings.warmUp,
      logger_,
  };
  externalDeviceMonitor_ = runTask(environment.pool, [devices](std::stop_token stop) { devices.run(stop); });

  PermissionPopupMonitor prompts{
      environment.usbAuthorization,
      environment.cameraAccess,
      environment.metrics,
      exists,
      [weakSelf](PermissionReading reading) {
        MainQueue::main().post([weakSelf, reading = std::move(reading)]() mutable {
          auto self = weakSelf.lock();
          if (!self) return;
          self->permissionPrompts_ = std::move(reading.permissionPrompts);
          self->cameraAuthorizationStatus_ = reading.cameraAuthorizationStatus;
          emit self->changed();
        });
      },
      environment.clock,
      environment.timings.pollInterval,
      PermissionReading{{}, cameraAuthorizationStatus_},
      logger_,
  };
  permissionAlertMonitor_ = runTask(environment.pool, [prompts](std::stop_token stop) { prompts.run(stop); });
}

DeviceOnboardingObserver::~DeviceOnboardingObserver() {
  logger_.info("Cancelling monitors during deallocation.");
  requestStop();
  logger_.log("Cancelled monitors during deallocation.");
}

void DeviceOnboardingObserver::requestStop() {
  if (externalDeviceMonitor_.isValid()) externalDeviceMonitor_.cancel();
  if (permissionAlertMonitor_.isValid()) permissionAlertMonitor_.cancel();
}

bool DeviceOnboardingObserver::waitUntilStopped(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto* monitor : {&externalDeviceMonitor_, &permissionAlertMonitor_}) {
    if (!monitor->isValid()) continue;
    const auto left =
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    if (!monitor->waitFor(left)) return false;
  }
  return true;
}

void DeviceOnboardingObserver::setOnlyNewlyAvailableDevices(bool only) {
  onlyNewlyAvailableDevices_ = only;
  emit changed();
}

void DeviceOnboardingObserver::setIgnoreAppleTVs(bool ignore) {
  ignoreAppleTVs_ = ignore;
  emit changed();
}

DeviceOnboardingObservation DeviceOnboardingObserver::observation() const {
  DeviceOnboardingObservation observation;
  for (const auto& device : allDevices_) {
    if (onlyNewlyAvailableDevices_) {
      if (canObservePartiallyConnectedStates_) {
        if (!newlyAvailableDeviceIds_.contains(device->id())) continue;
      } else if (availableAtStartDeviceIds_ && availableAtStartDeviceIds_->contains(device->id())) {
        continue;
      }
    }
    if (ignoreAppleTVs_) {
      const auto model = device->model();
      if (model && model->family() == DeviceFamily::appleTV) continue;
      if (device->missingModelLooksLikeAppleTV() == true) continue;
    }
    observation.devices.push_back(device);
  }
  observation.permissionPrompts = permissionPrompts_;
  observation.cameraAuthorizationStatus = cameraAuthorizationStatus_;
  return observation;
}

}  // namespace rimlo
