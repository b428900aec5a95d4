#include "VidlaneRimlo/bridge/AppleMobileDevice.h"

#include <functional>

namespace rimlo {

namespace {
void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
void combineOptional(std::size_t& seed, const std::optional<std::string>& value) {
  combine(seed, value ? 1 : 0);
  if (value) combine(seed, std::hash<std::string>{}(*value));
}
std::string describe(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "nil";
}
}  // namespace

std::size_t AppleMobileDevice::hashValue() const {
  std::size_t seed = 0;
  combine(seed, std::hash<std::string>{}(uniqueID));
  combine(seed, std::hash<std::string>{}(deviceName));
  combine(seed, isConnected ? 1 : 0);
  combine(seed, isPaired ? 1 : 0);
  combineOptional(seed, productType);
  combineOptional(seed, marketingName);
  combineOptional(seed, faceColor);
  combineOptional(seed, enclosureColor);
  return seed;
}

std::string AppleMobileDevice::logDescription() const {
  return "AppleMobileDevice(uniqueID: \"" + uniqueID + "\", deviceName: \"" + deviceName +
         "\", isConnected: " + (isConnected ? "true" : "false") + ", isPaired: " + (isPaired ? "true" : "false") +
         ", productType: " + describe(productType) + ", marketingName: " + describe(marketingName) +
         ", faceColor: " + describe(faceColor) + ", enclosureColor: " + describe(enclosureColor) + ")";
}

AppleMobileDeviceSet deviceSetOf(const AppleMobileDeviceMap& map) {
  AppleMobileDeviceSet set;
  for (const auto& [identifier, device] : map) set.insert(device);
  return set;
}

}  // namespace rimlo
