#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace rimlo {

// The kinds of mobile-device events, by the service's message numbers.
enum class NotificationType : std::int32_t {
  unknown = -1,  // any message number not listed here, 0 included
  connected = 1,
  disconnected = 2,
  subscribed = 3,
  paired = 4,
};

NotificationType notificationTypeFromRawValue(std::int32_t rawValue);
const char* notificationTypeName(NotificationType type);

// The values read from a device for each event.
enum class AMDeviceInfo { DeviceColor, DeviceName, DeviceEnclosureColor, MarketingName, ProductType };

// The service's name of the value ("DeviceColor", ...).
const char* amDeviceInfoName(AMDeviceInfo key);
std::optional<AMDeviceInfo> amDeviceInfoFromName(const std::string& name);

// One mobile-device event as the sender sees it.
struct AMDeviceNotification {
  NotificationType type = NotificationType::unknown;
  std::string udid;
  bool isPaired = false;
  std::map<AMDeviceInfo, std::string> deviceInfo;

  // The whole event for log lines: type, identifier, flag and values.
  std::string logDescription() const;
};

}  // namespace rimlo
