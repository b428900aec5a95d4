#include "platform/virtual/VirtualUsbAuthorization.h"

namespace rimlo::platform {
namespace {
// What an iPhone reports as its product on the bus.
constexpr std::uint16_t kPhoneProductID = 0x12a8;
}  // namespace

std::vector<PendingUsbDevice> VirtualUsbAuthorization::pendingDevices() {
  std::vector<PendingUsbDevice> pending;
  for (const auto& device : registry_.devices()) {
    if (device->spec().isAppleTV) continue;
    const auto state = device->state();
    if (!state.attached || state.usbAuthorized) continue;
    pending.push_back({"virtual-" + device->identifier(), kPhoneProductID, device->identifier()});
  }
  return pending;
}

}  // namespace rimlo::platform
