#pragma once
#include "platform/ScreenCaptureDevices.h"

namespace rimlo::platform {

// Linux offers a phone's screen like any other capture device, with no switch in front of it:
// allowing always succeeds.
class LinuxScreenCaptureDevices final : public ScreenCaptureDevices {
 public:
  bool allow() override { return true; }
};

}  // namespace rimlo::platform
