#include "platform/MediaDeviceMonitor.h"

#include "platform/linux/GstMediaDeviceMonitor.h"

namespace rimlo::platform {

std::shared_ptr<MediaDeviceMonitorFactory> systemMediaDeviceMonitorFactory() {
  static auto* factory =
      new std::shared_ptr<MediaDeviceMonitorFactory>(std::make_shared<GstMediaDeviceMonitorFactory>());
  return *factory;
}

}  // namespace rimlo::platform
