#pragma once
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Rimlo/onboarding/DeviceOnboardingPhase.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "foundation/logging/Logger.h"
#include "foundation/threading/Future.h"
#include "foundation/time/Clock.h"
#include "platform/CameraAccess.h"
#include "platform/UsbAuthorization.h"

namespace rimlo {

class AppleMobileDeviceNotificationReceiver;
class Executor;
class ExternalDeviceDiscovery;
class Metrics;

// What onboarding watches while it is shown: discovery's device list, the devices the computer's USB
// protection holds back, and this program's camera permission. It follows only the devices that
// become available while it runs (by default), never Apple TVs (by default), and offers them with
// the prompts and the permission as one observation() for the onboarding phases.
//
// Two monitors run on the pool from creation on: the device side (after a warm-up when discovery
// knows no device yet, every device list) and the prompt side (a poll every 0.3 s). They hold the
// observer weakly and write its fields only in steps posted to the main queue; each step ends with
// one changed(). Releasing the observer asks both to stop and returns at once; they end at their
// next wait. Main thread (its fields are read and written there only), except where said.
class DeviceOnboardingObserver : public QObject, public std::enable_shared_from_this<DeviceOnboardingObserver> {
  Q_OBJECT

 public:
  struct Timings {
    // How long the device side waits when discovery knows no device as onboarding opens.
    Clock::Duration warmUp = std::chrono::milliseconds(2500);
    Clock::Duration pollInterval = std::chrono::milliseconds(300);
  };

  // What the observer watches and where its monitors run. The device side holds the discovery
  // until it ends; everything else must outlive the monitors: past the observer's release until
  // they have ended (waitUntilStopped(), or the pool's last tasks at shutdown).
  struct Environment {
    ExternalDeviceDiscovery& discovery;
    // Asked once, at creation, whether the mobile-device side has reported anything yet.
    const AppleMobileDeviceNotificationReceiver& receiver;
    platform::UsbAuthorization& usbAuthorization;
    platform::CameraAccess& cameraAccess;
    // "Permissions Granted" goes there.
    Metrics& metrics;
    Executor& pool;
    Clock& clock;
    Timings timings;
  };

  // Reads the receiver and the camera permission, then starts both monitors.
  static std::shared_ptr<DeviceOnboardingObserver> make(Environment environment);
  // Logs, asks both monitors to stop and returns without waiting for them.
  ~DeviceOnboardingObserver() override;
  DeviceOnboardingObserver(const DeviceOnboardingObserver&) = delete;
  DeviceOnboardingObserver& operator=(const DeviceOnboardingObserver&) = delete;

  // The current observation, computed afresh: the devices of allDevices() that pass the two
  // filters, in discovery's order, the pending prompts and the camera permission.
  DeviceOnboardingObservation observation() const;

  // Whether the mobile-device side had reported anything when the observer was made. Only then can
  // a device be seen before it is available (not paired, not connected), and such a device counts as
  // newly available; otherwise the devices of the first list count as old.
  bool canObservePartiallyConnectedStates() const { return canObservePartiallyConnectedStates_; }
  // Only newly available devices are offered (true at first). Every write is a change.
  bool onlyNewlyAvailableDevices() const { return onlyNewlyAvailableDevices_; }
  void setOnlyNewlyAvailableDevices(bool only);
  // No Apple TV is offered (true at first). Every write is a change.
  bool ignoreAppleTVs() const { return ignoreAppleTVs_; }
  void setIgnoreAppleTVs(bool ignore);

  // Discovery's latest list, unfiltered.
  const std::vector<ExternalDeviceRef>& allDevices() const { return allDevices_; }
  const std::vector<platform::PendingUsbDevice>& permissionPrompts() const { return permissionPrompts_; }
  platform::CameraAuthorizationStatus cameraAuthorizationStatus() const { return cameraAuthorizationStatus_; }
  // The identifiers of the first list the device side handled; none before it.
  const std::optional<std::set<std::string>>& availableAtStartDeviceIds() const { return availableAtStartDeviceIds_; }
  // Every identifier the device side has seen not available; it only grows.
  const std::set<std::string>& newlyAvailableDeviceIds() const { return newlyAvailableDeviceIds_; }

  // Asks both monitors to stop; returns at once. Release does it too.
  void requestStop();
  // Waits until both monitors have ended (after requestStop()); whether they did within `timeout`.
  // Tests and shutdown; any thread (the monitors never wait for the main queue).
  bool waitUntilStopped(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 signals:
  // After each change: a step of a monitor (all its fields together) or a write of a filter.
  void changed();

 private:
  explicit DeviceOnboardingObserver(const Environment& environment);
  void startMonitors(const Environment& environment);

  const Logger logger_ = Logger::app("DeviceOnboardingObserver");
  // All main thread only.
  bool canObservePartiallyConnectedStates_ = false;
  bool onlyNewlyAvailableDevices_ = true;
  bool ignoreAppleTVs_ = true;
  std::vector<ExternalDeviceRef> allDevices_;
  std::vector<platform::PendingUsbDevice> permissionPrompts_;
  platform::CameraAuthorizationStatus cameraAuthorizationStatus_ = platform::CameraAuthorizationStatus::notDetermined;
  std::optional<std::set<std::string>> availableAtStartDeviceIds_;
  std::set<std::string> newlyAvailableDeviceIds_;
  // The monitors' tasks; cancelling one requests its stop.
  Future<void> externalDeviceMonitor_;
  Future<void> permissionAlertMonitor_;
};

}  // namespace rimlo
