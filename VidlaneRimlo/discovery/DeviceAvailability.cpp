#include "VidlaneRimlo/discovery/DeviceAvailability.h"

namespace rimlo {

std::string_view debugDescription(DeviceAvailability availability) {
  switch (availability) {
    case DeviceAvailability::available:
      return "available";
    case DeviceAvailability::lidClosed:
      return "lidClosed";
    case DeviceAvailability::notPaired:
      return "notPaired";
    case DeviceAvailability::notConnected:
      return "notConnected";
    case DeviceAvailability::pairedNeedsConnect:
      return "pairedNeedsConnect";
    case DeviceAvailability::pairedNeedsReconnect:
      return "pairedNeedsReconnect";
    case DeviceAvailability::unknownSuspended:
      return "unknownSuspended";
  }
  return "notConnected";
}

std::string_view statusText(DeviceAvailability availability) {
  switch (availability) {
    case DeviceAvailability::available:
      return "Available";
    case DeviceAvailability::unknownSuspended:
      return "Unavailable: Suspended";
    default:
      return "Unavailable";
  }
}

namespace {
// The word the trust hint names the device by.
std::string_view kindWord(std::optional<DeviceFamily> family) {
  return description(family, "device");
}
}  // namespace

std::string hint(DeviceAvailability availability, std::optional<DeviceFamily> family) {
  const bool appleTV = family == DeviceFamily::appleTV;
  switch (availability) {
    case DeviceAvailability::available:
    case DeviceAvailability::unknownSuspended:
      return {};
    case DeviceAvailability::lidClosed:
      return "Open lid";
    case DeviceAvailability::notPaired:
      return "Tap 'Trust' on " + std::string(kindWord(family));
    case DeviceAvailability::notConnected:
      return appleTV ? "Restart scanning" : "Connect via cable";
    case DeviceAvailability::pairedNeedsConnect:
      return appleTV ? "Restart scanning" : "(Re-)connect via cable";
    case DeviceAvailability::pairedNeedsReconnect:
      return appleTV ? "Restart scanning" : "Unplug cable, and reconnect again";
  }
  return {};
}

}  // namespace rimlo
