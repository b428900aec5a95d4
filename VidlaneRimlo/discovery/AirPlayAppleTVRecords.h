#pragma once
#include "VidlaneRimlo/discovery/AirPlayDeviceDiscovery.h"
#include "VidlaneRimlo/discovery/DiscoveryInputs.h"

namespace rimlo {

// The Apple TVs of the network discovery as the device merge reads them: psi to model identifier.
class AirPlayAppleTVRecords final : public AppleTVRecordList {
 public:
  explicit AirPlayAppleTVRecords(AirPlayDeviceDiscovery& airPlayDiscovery);
  std::map<std::string, std::string> modelIDs() const override;

 private:
  AirPlayDeviceDiscovery& airPlayDiscovery_;
  Subscription observation_;
};

}  // namespace rimlo
