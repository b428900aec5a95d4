#include "VidlaneRimlo/discovery/AirPlayAppleTVRecords.h"

namespace rimlo {

AirPlayAppleTVRecords::AirPlayAppleTVRecords(AirPlayDeviceDiscovery& airPlayDiscovery)
    : airPlayDiscovery_(airPlayDiscovery),
      observation_(airPlayDiscovery.observeDevices([this](const AirPlayDeviceMap&) { updated.send(); })) {}

std::map<std::string, std::string> AirPlayAppleTVRecords::modelIDs() const {
  std::map<std::string, std::string> models;
  for (const auto& [id, device] : airPlayDiscovery_.devices()) models.emplace(id, device.modelID);
  return models;
}

}  // namespace rimlo
