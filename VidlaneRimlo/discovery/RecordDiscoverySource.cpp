#include "VidlaneRimlo/discovery/RecordDiscoverySource.h"

#include "VidlaneRimlo/discovery/ExternalDeviceDiscovery.h"

namespace rimlo {

std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> externalDevicesShared() {
  static auto source = RecordDiscoverySource<ExternalDeviceRef>::make(ExternalDeviceDiscovery::devicesStreamOnShared());
  return source;
}

}  // namespace rimlo
