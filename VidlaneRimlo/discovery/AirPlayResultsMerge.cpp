#include "VidlaneRimlo/discovery/AirPlayResultsMerge.h"

#include <algorithm>
#include <string_view>

namespace rimlo {
namespace {

bool hasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Identifiers become map keys and device identifiers elsewhere: they must be short, non-empty text.
bool isAcceptableIdentifier(std::string_view text, std::size_t maxBytes) {
  return !text.empty() && text.size() <= maxBytes && !hasControlCharacters(text);
}

}  // namespace

std::string AirPlayDevice::logDescription() const {
  return "AirPlayDevice(psi: \"" + psi + "\", deviceName: \"" + deviceName + "\", modelID: \"" + modelID + "\")";
}

AirPlayMergeResult mergeAirPlayResults(const AirPlayDeviceMap& known,
                                       const std::vector<platform::ServiceBrowseResult>& results,
                                       const AirPlayDiscoveryLimits& limits) {
  static const std::map<std::string, std::string> kNoEntries;
  AirPlayMergeResult merge{known, {}, false};
  for (const auto& result : results) {
    const auto& entries = result.txtRecord ? *result.txtRecord : kNoEntries;
    if (!result.serviceName) continue;
    const auto psi = entries.find("psi");
    const auto model = entries.find("model");
    if (psi == entries.end() || model == entries.end() || !model->second.starts_with("AppleTV")) continue;
    if (!isAcceptableIdentifier(psi->second, limits.maxPsiBytes) ||
        !isAcceptableIdentifier(model->second, limits.maxModelBytes) ||
        result.serviceName->size() > limits.maxNameBytes) {
      continue;
    }
    AirPlayDevice device{psi->second, *result.serviceName, model->second};
    if (!merge.devices.contains(device.psi)) {
      // Found Apple TVs are kept for good, so a network that announces ever new ones must not
      // grow the map without end.
      if (merge.devices.size() >= limits.maxDevices) {
        merge.refusedNewDevices = true;
        continue;
      }
      merge.detected.push_back(device);
    }
    merge.devices.insert_or_assign(device.psi, std::move(device));
  }
  return merge;
}

}  // namespace rimlo
