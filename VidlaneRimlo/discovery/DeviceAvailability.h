#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "VidlaneRimlo/catalog/DeviceFamily.h"

namespace rimlo {

// Whether an external device can be shown and recorded now and, when it cannot, what is in the way.
// Never stored; the discovery derives it on every update.
enum class DeviceAvailability {
  available,
  lidClosed,
  notPaired,
  notConnected,
  pairedNeedsConnect,
  pairedNeedsReconnect,
  unknownSuspended,
};

// The case name: "available", "lidClosed", ... Used in log lines and debug descriptions.
std::string_view debugDescription(DeviceAvailability availability);
inline std::string logDescription(DeviceAvailability availability) {
  return std::string(debugDescription(availability));
}

// One line for a list or a tooltip: "Available", "Unavailable" or "Unavailable: Suspended".
std::string_view statusText(DeviceAvailability availability);

// What the user can do about it, for a device of `family` (none when the device has no model);
// empty when there is nothing to suggest.
std::string hint(DeviceAvailability availability, std::optional<DeviceFamily> family);

}  // namespace rimlo
