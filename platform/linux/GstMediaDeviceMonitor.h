#pragma once
#include <memory>

#include "platform/MediaDeviceMonitor.h"

namespace rimlo::platform {

// Lists cameras ("Video/Source") or microphones ("Audio/Source") with GStreamer's device monitor.
// The monitor's providers are probed on the shared background pool, so making one never waits on
// them; the first devices arrive as a change. A system without devices or providers lists none.
class GstMediaDeviceMonitorFactory final : public MediaDeviceMonitorFactory {
 public:
  std::shared_ptr<MediaDeviceMonitor> makeMonitor(MediaDeviceClass deviceClass) override;
};

}  // namespace rimlo::platform
