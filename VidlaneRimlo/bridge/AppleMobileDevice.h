#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

namespace rimlo {

// One device the mobile-device service has reported, as the application side sends it to the kit.
// A plain value; its JSON form is fixed by the device-update payload (AppleMobileDeviceUpdatePayload).
struct AppleMobileDevice {
  std::string uniqueID;    // the device identifier; equal to the record's key in the device map
  std::string deviceName;  // the user-visible name; the identifier until a name was reported
  bool isConnected = false;
  bool isPaired = false;
  std::optional<std::string> productType;
  std::optional<std::string> marketingName;
  std::optional<std::string> faceColor;
  std::optional<std::string> enclosureColor;

  friend bool operator==(const AppleMobileDevice&, const AppleMobileDevice&) = default;

  // Combines the eight fields in declaration order; an optional adds a presence marker, then its text.
  std::size_t hashValue() const;
  // For log lines: every field in declaration order.
  std::string logDescription() const;
};

// Device identifier to record, each record filed under its own `uniqueID`. Ordered by identifier.
using AppleMobileDeviceMap = std::map<std::string, AppleMobileDevice>;

struct AppleMobileDeviceHash {
  std::size_t operator()(const AppleMobileDevice& device) const { return device.hashValue(); }
};

// The records of one map without their keys, as the receiver's device-set stream yields them.
using AppleMobileDeviceSet = std::unordered_set<AppleMobileDevice, AppleMobileDeviceHash>;

AppleMobileDeviceSet deviceSetOf(const AppleMobileDeviceMap& map);

// The three notification names both ends of the bridge share. The version lives only in the names.
namespace notificationNames {
// Posted by the sender with the payload text as the object.
inline const std::string appleMobileDeviceUpdate{"com.kestova.vidlane.device-update.v1"};
// Posted by the receiver once at the end of its start; no object.
inline const std::string appleMobileDeviceUpdateRequest{"com.kestova.vidlane.device-update-request.v1"};
// Posted by the receiver when a device is forgotten; the device identifier as the object.
inline const std::string appleMobileDeviceForgetRequest{"com.kestova.vidlane.forget-device-request.v1"};
}  // namespace notificationNames

}  // namespace rimlo

template <>
struct std::hash<rimlo::AppleMobileDevice> {
  std::size_t operator()(const rimlo::AppleMobileDevice& device) const { return device.hashValue(); }
};
