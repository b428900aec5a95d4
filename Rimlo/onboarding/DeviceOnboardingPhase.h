#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "platform/CameraAccess.h"
#include "platform/UsbAuthorization.h"

namespace rimlo {

// What onboarding decides on, taken at one moment: the devices it follows (in the observer's
// order), the devices the computer's USB protection holds back (only whether there are any
// matters) and this program's camera permission. A plain value.
struct DeviceOnboardingObservation {
  std::vector<ExternalDeviceRef> devices;
  std::vector<platform::PendingUsbDevice> permissionPrompts;
  platform::CameraAuthorizationStatus cameraAuthorizationStatus = platform::CameraAuthorizationStatus::notDetermined;
};

// What the user confirmed by hand on steps whose progress cannot always be seen. A plain value.
struct UserOverrides {
  bool didConnectAndUnlock = false;  // the Connect step moved on
  bool didTrust = false;             // the Trust step moved on
  bool operator==(const UserOverrides&) const = default;
};

// The model the user saved for a device, if any.
using StoredDeviceModelLookup = std::function<std::optional<DeviceModel>(const ExternalDevice&)>;
// The stored-settings lookup (storedDeviceModel() in the process's settings store).
StoredDeviceModelLookup storedDeviceModelLookup();

// One onboarding step, with the device it is about. The decisions are pure functions of an
// observation and the overrides: they read the devices only through id(), availability() and
// model(), keep nothing and log nothing. A plain value holding its device strongly; any thread.
class DeviceOnboardingPhase {
 public:
  enum class Kind {
    allowAccessoryPopup,       // the USB protection holds a device back; the user must allow it
    trustPopup,                // the device asks whether to trust this computer
    reconnectDevice,           // the device must be unplugged and plugged in again
    cameraPermissionNeeded,    // this program may not capture video
    determineDeviceModel,      // nobody knows the device's model; the user picks it
    ready,                     // the device can be mirrored
    waitingForUnlockedDevice,  // no usable device yet
  };

  // How far the shown phase has got. A plain value; equal when the case (and a failure's text) is.
  class State {
   public:
    enum class Kind { failed, completed, pending };
    static State failed(std::string message) { return State(Kind::failed, std::move(message)); }
    static State completed() { return State(Kind::completed, {}); }
    static State pending() { return State(Kind::pending, {}); }

    Kind kind() const { return kind_; }
    // The failure's sentence; empty for the other cases.
    const std::string& message() const { return message_; }
    bool operator==(const State&) const = default;
    // "failed(Lost connection to device.)", "completed", "pending".
    std::string logDescription() const;

   private:
    State(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
  };

  // The cases; the first three may carry no device, the next three always carry one.
  static DeviceOnboardingPhase allowAccessoryPopup(ExternalDeviceRef device) {
    return {Kind::allowAccessoryPopup, std::move(device)};
  }
  static DeviceOnboardingPhase trustPopup(ExternalDeviceRef device) { return {Kind::trustPopup, std::move(device)}; }
  static DeviceOnboardingPhase reconnectDevice(ExternalDeviceRef device) {
    return {Kind::reconnectDevice, std::move(device)};
  }
  static DeviceOnboardingPhase cameraPermissionNeeded(ExternalDeviceRef device);
  static DeviceOnboardingPhase determineDeviceModel(ExternalDeviceRef device);
  static DeviceOnboardingPhase ready(ExternalDeviceRef device);
  static DeviceOnboardingPhase waitingForUnlockedDevice() { return {Kind::waitingForUnlockedDevice, nullptr}; }

  Kind kind() const { return kind_; }
  // The device the phase is about; null for none.
  const ExternalDeviceRef& device() const { return device_; }
  // "trustPopup(ExternalDevice[id:…])", "reconnectDevice(nil)", "waitingForUnlockedDevice".
  std::string logDescription() const;

  // The phase that should follow now, for `device` (the followed one, whatever its availability
  // and whether or not it is observed) or, when null, the best candidate of the observation.
  static DeviceOnboardingPhase next(const DeviceOnboardingObservation& observation, const UserOverrides& overrides,
                                    const ExternalDeviceRef& device,
                                    const StoredDeviceModelLookup& storedModel = storedDeviceModelLookup());
  // Whether this phase is pending, completed or failed for the observation and the overrides.
  State state(const DeviceOnboardingObservation& observation, const UserOverrides& overrides,
              const StoredDeviceModelLookup& storedModel = storedDeviceModelLookup()) const;

  // The observed devices onboarding may follow: all but those not connected, by availability
  // (available, then needing a reconnect, then not paired, then the rest), equal ones in list order.
  static std::vector<ExternalDeviceRef> candidates(const std::vector<ExternalDeviceRef>& devices);

 private:
  DeviceOnboardingPhase(Kind kind, ExternalDeviceRef device) : kind_(kind), device_(std::move(device)) {}
  Kind kind_;
  ExternalDeviceRef device_;
};

// The case name: "allowAccessoryPopup", ….
const char* debugDescription(DeviceOnboardingPhase::Kind kind);

}  // namespace rimlo
