#include "Rimlo/bridge/AMDeviceNotification.h"

namespace rimlo {

NotificationType notificationTypeFromRawValue(std::int32_t rawValue) {
  switch (rawValue) {
    case 1:
      return NotificationType::connected;
    case 2:
      return NotificationType::disconnected;
    case 3:
      return NotificationType::subscribed;
    case 4:
      return NotificationType::paired;
    default:
      return NotificationType::unknown;
  }
}

const char* notificationTypeName(NotificationType type) {
  switch (type) {
    case NotificationType::unknown:
      return "unknown";
    case NotificationType::connected:
      return "connected";
    case NotificationType::disconnected:
      return "disconnected";
    case NotificationType::subscribed:
      return "subscribed";
    case NotificationType::paired:
      return "paired";
  }
  return "unknown";
}

const char* amDeviceInfoName(AMDeviceInfo key) {
  switch (key) {
    case AMDeviceInfo::DeviceColor:
      return "DeviceColor";
    case AMDeviceInfo::DeviceName:
      return "DeviceName";
    case AMDeviceInfo::DeviceEnclosureColor:
      return "DeviceEnclosureColor";
    case AMDeviceInfo::MarketingName:
      return "MarketingName";
    case AMDeviceInfo::ProductType:
      return "ProductType";
  }
  return "";
}

std::optional<AMDeviceInfo> amDeviceInfoFromName(const std::string& name) {
  for (AMDeviceInfo key : {AMDeviceInfo::DeviceColor, AMDeviceInfo::DeviceName, AMDeviceInfo::DeviceEnclosureColor,
                           AMDeviceInfo::MarketingName, AMDeviceInfo::ProductType}) {
    if (name == amDeviceInfoName(key)) return key;
  }
  return std::nullopt;
}

std::string AMDeviceNotification::logDescription() const {
  std::string text = std::string("AMDeviceNotification(type: ") + notificationTypeName(type) + ", udid: \"" + udid +
                     "\", isPaired: " + (isPaired ? "true" : "false") + ", deviceInfo: [";
  bool first = true;
  for (const auto& [key, value] : deviceInfo) {
    if (!first) text += ", ";
    first = false;
    text += std::string(amDeviceInfoName(key)) + ": \"" + value + "\"";
  }
  if (deviceInfo.empty()) text += ":";
  return text + "])";
}

}  // namespace rimlo
