#pragma once
#include <vector>

#include "platform/UsbAuthorization.h"
#include "platform/virtual/VirtualDevices.h"

namespace rimlo::platform {

// The simulated devices that are plugged in but not allowed (VirtualDevice::setUsbAuthorized), in
// registry order, each with a bus name of its own ("virtual-" and its identifier), an iPhone's
// product identifier and its identifier as the serial. Any thread.
class VirtualUsbAuthorization final : public UsbAuthorization {
 public:
  // `registry` must outlive this.
  explicit VirtualUsbAuthorization(VirtualDeviceRegistry& registry) : registry_(registry) {}
  std::vector<PendingUsbDevice> pendingDevices() override;

 private:
  VirtualDeviceRegistry& registry_;
};

}  // namespace rimlo::platform
