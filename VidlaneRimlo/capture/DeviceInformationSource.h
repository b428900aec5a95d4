#pragma once
#include <string>
#include <vector>

#include "foundation/signals/Stream.h"

namespace rimlo {

// What the mobile-device side reports about one device, as far as a reconnect needs it.
struct CaptureDeviceConnectionRecord {
  std::string uniqueID;
  bool isConnected = false;
};

// The reports of attached phones and tablets a reconnect waits on (the mobile-device receiver).
class DeviceInformationSource {
 public:
  virtual ~DeviceInformationSource() = default;
  // Whether any device report has arrived yet; throws the source's error when it was never started.
  virtual bool hasDeviceInformation() = 0;
  // Every device set published after this call (never the current one), until the stream is dropped.
  virtual Stream<std::vector<CaptureDeviceConnectionRecord>> deviceSets() = 0;
};

}  // namespace rimlo
