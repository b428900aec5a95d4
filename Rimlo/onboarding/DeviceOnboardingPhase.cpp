#include "Rimlo/onboarding/DeviceOnboardingPhase.h"

#include <algorithm>

#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "VidlaneRimlo/VidlaneInternalError.h"

namespace rimlo {
namespace {

using A = DeviceAvailability;
using Status = platform::CameraAuthorizationStatus;
using State = DeviceOnboardingPhase::State;

int candidateRank(A availability) {
  switch (availability) {
    case A::available:
      return 0;
    case A::pairedNeedsReconnect:
      return 1;
    case A::notPaired:
      return 2;
    case A::lidClosed:
    case A::notConnected:
    case A::pairedNeedsConnect:
    case A::unknownSuspended:
      break;
  }
  return 8;
}

ExternalDeviceRef bestCandidate(const std::vector<ExternalDeviceRef>& devices) {
  const auto ranked = DeviceOnboardingPhase::candidates(devices);
  return ranked.empty() ? nullptr : ranked.front();
}

bool knowsModel(const ExternalDevice& device, const StoredDeviceModelLookup& storedModel) {
  return device.model().has_value() || (storedModel && storedModel(device).has_value());
}

// The step the overrides and the prompts lead to when the followed device (possibly none) is not
// itself in a state that says what comes next.
DeviceOnboardingPhase byOverridesAndPrompts(const DeviceOnboardingObservation& observation,
                                            const UserOverrides& overrides, const ExternalDeviceRef& device) {
  if (overrides.didTrust) return DeviceOnboardingPhase::reconnectDevice(device);
  if (overrides.didConnectAndUnlock) return DeviceOnboardingPhase::trustPopup(device);
  if (!observation.permissionPrompts.empty()) return DeviceOnboardingPhase::allowAccessoryPopup(device);
  return DeviceOnboardingPhase::waitingForUnlockedDevice();
}

State trustState(const ExternalDevice* device, const UserOverrides& overrides) {
  if (overrides.didTrust) return State::completed();
  if (device == nullptr) return State::pending();
  switch (device->availability()) {
    case A::available:
    case A::pairedNeedsReconnect:
      return State::completed();
    case A::notPaired:
      return State::pending();
    case A::notConnected:
    case A::pairedNeedsConnect:
      return State::failed("Lost connection to device.");
    case A::lidClosed:
    case A::unknownSuspended:
      break;
  }
  return State::failed("Invalid state");
}

State reconnectState(const ExternalDevice* device, const DeviceOnboardingObservation& observation) {
  if (!observation.permissionPrompts.empty()) return State::completed();
  if (device == nullptr) return State::pending();
  switch (device->availability()) {
    case A::available:
      return State::completed();
    case A::notPaired:
      return State::failed("Pairing lost, trust again.");
    case A::notConnected:
    case A::pairedNeedsConnect:
    case A::pairedNeedsReconnect:
      return State::pending();
    case A::lidClosed:
    case A::unknownSuspended:
      break;
  }
  return State::failed("Invalid state.");
}

State cameraState(Status status) {
  switch (status) {
    case Status::notDetermined:
      return State::pending();
    case Status::restricted:
      return State::failed("Not allowed to ask for camera permission.");
    case Status::denied:
      return State::failed("Camera permission denied.");
    case Status::authorized:
      return State::completed();
  }
  return State::failed("Unknown camera authorization state.");
}

State readyState(const ExternalDevice& device) {
  switch (device.availability()) {
    case A::available:
      return State::completed();
    case A::notPaired:
      return State::failed("Device lost pairing, trust again.");
    case A::notConnected:
    case A::pairedNeedsConnect:
      return State::failed("Lost connection to device.");
    case A::pairedNeedsReconnect:
      return State::failed("Device needs to reconnect.");
    case A::lidClosed:
    case A::unknownSuspended:
      break;
  }
  return State::failed("Invalid state");
}

// The device-bearing cases always carry one; a null one is a caller's mistake, not a phase.
ExternalDeviceRef required(ExternalDeviceRef device, const char* phase) {
  if (!device) throw VidlaneInternalError::internalError(std::string("The phase ") + phase + " needs a device.");
  return device;
}

}  // namespace

StoredDeviceModelLookup storedDeviceModelLookup() {
  return [](const ExternalDevice& device) { return storedDeviceModel(device.id()); };
}

const char* debugDescription(DeviceOnboardingPhase::Kind kind) {
  using K = DeviceOnboardingPhase::Kind;
  switch (kind) {
    case K::allowAccessoryPopup:
      return "allowAccessoryPopup";
    case K::trustPopup:
      return "trustPopup";
    case K::reconnectDevice:
      return "reconnectDevice";
    case K::cameraPermissionNeeded:
      return "cameraPermissionNeeded";
    case K::determineDeviceModel:
      return "determineDeviceModel";
    case K::ready:
      return "ready";
    case K::waitingForUnlockedDevice:
      break;
  }
  return "waitingForUnlockedDevice";
}

std::string DeviceOnboardingPhase::State::logDescription() const {
  switch (kind_) {
    case Kind::failed:
      return "failed(" + message_ + ")";
    case Kind::completed:
      return "completed";
    case Kind::pending:
      break;
  }
  return "pending";
}

DeviceOnboardingPhase DeviceOnboardingPhase::cameraPermissionNeeded(ExternalDeviceRef device) {
  return {Kind::cameraPermissionNeeded, required(std::move(device), "cameraPermissionNeeded")};
}
DeviceOnboardingPhase DeviceOnboardingPhase::determineDeviceModel(ExternalDeviceRef device) {
  return {Kind::determineDeviceModel, required(std::move(device), "determineDeviceModel")};
}
DeviceOnboardingPhase DeviceOnboardingPhase::ready(ExternalDeviceRef device) {
  return {Kind::ready, required(std::move(device), "ready")};
}

std::string DeviceOnboardingPhase::logDescription() const {
  if (kind_ == Kind::waitingForUnlockedDevice) return debugDescription(kind_);
  return std::string(debugDescription(kind_)) + "(" + (device_ ? device_->logDescription() : "nil") + ")";
}

std::vector<ExternalDeviceRef> DeviceOnboardingPhase::candidates(const std::vector<ExternalDeviceRef>& devices) {
  std::vector<std::pair<int, ExternalDeviceRef>> ranked;
  for (const auto& device : devices) {
    const A availability = device->availability();
    if (availability != A::notConnected) ranked.emplace_back(candidateRank(availability), device);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ExternalDeviceRef> sorted;
  sorted.reserve(ranked.size());
  for (auto& entry : ranked) sorted.push_back(std::move(entry.second));
  return sorted;
}

DeviceOnboardingPhase DeviceOnboardingPhase::next(const DeviceOnboardingObservation& observation,
                                                  const UserOverrides& overrides, const ExternalDeviceRef& device,
                                                  const StoredDeviceModelLookup& storedModel) {
  const ExternalDeviceRef followed = device ? device : bestCandidate(observation.devices);
  if (!followed) return byOverridesAndPrompts(observation, overrides, nullptr);
  switch (followed->availability()) {
    case A::pairedNeedsReconnect:
      return reconnectDevice(followed);
    case A::notPaired:
      return trustPopup(followed);
    case A::available:
      if (observation.cameraAuthorizationStatus != Status::authorized) return cameraPermissionNeeded(followed);
      return knowsModel(*followed, storedModel) ? ready(followed) : determineDeviceModel(followed);
    case A::lidClosed:
    case A::notConnected:
    case A::pairedNeedsConnect:
    case A::unknownSuspended:
      break;
  }
  return byOverridesAndPrompts(observation, overrides, followed);
}

DeviceOnboardingPhase::State DeviceOnboardingPhase::state(const DeviceOnboardingObservation& observation,
                                                          const UserOverrides& overrides,
                                                          const StoredDeviceModelLookup& storedModel) const {
  // The phases that may carry no device look at the best candidate instead.
  const ExternalDeviceRef device = device_ ? device_ : bestCandidate(observation.devices);
  switch (kind_) {
    case Kind::allowAccessoryPopup:
      if (!observation.permissionPrompts.empty()) return State::pending();
      if (!observation.devices.empty()) return State::completed();
      return State::failed("No device didn't get connected.");
    case Kind::trustPopup:
      return trustState(device.get(), overrides);
    case Kind::reconnectDevice:
      return reconnectState(device.get(), observation);
    case Kind::cameraPermissionNeeded:
      return cameraState(observation.cameraAuthorizationStatus);
    case Kind::determineDeviceModel:
      return knowsModel(*device, storedModel) ? State::completed() : State::pending();
    case Kind::ready:
      return readyState(*device);
    case Kind::waitingForUnlockedDevice:
      break;
  }
  if (overrides.didConnectAndUnlock) return State::completed();
  return next(observation, overrides, device, storedModel).kind() == Kind::waitingForUnlockedDevice
             ? State::pending()
             : State::completed();
}

}  // namespace rimlo
