#include "platform/MobileDeviceService.h"

#include <cstdlib>

#include "platform/linux/LibimobiledeviceMobileDeviceService.h"
#include "platform/virtual/VirtualMobileDeviceService.h"

namespace rimlo::platform {

MobileDeviceBackend defaultMobileDeviceBackend() {
  const char* requested = std::getenv("RIMLO_VIRTUAL_DEVICES");
  return requested != nullptr && *requested != '\0' ? MobileDeviceBackend::simulated : MobileDeviceBackend::system;
}

std::unique_ptr<MobileDeviceService> makeMobileDeviceService(MobileDeviceBackend backend) {
  switch (backend) {
    case MobileDeviceBackend::system:
      return std::make_unique<LibimobiledeviceMobileDeviceService>();
    case MobileDeviceBackend::simulated:
      return std::make_unique<VirtualMobileDeviceService>(VirtualDeviceRegistry::shared());
  }
  return nullptr;
}

}  // namespace rimlo::platform
