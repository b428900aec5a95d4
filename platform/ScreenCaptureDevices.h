#pragma once

namespace rimlo::platform {

// The system's switch that lets screen-capture devices (a phone's or tablet's screen) appear among
// the capture devices at all. Any thread; never throws.
class ScreenCaptureDevices {
 public:
  virtual ~ScreenCaptureDevices() = default;
  // Turns the switch on; false when the system refused. Turning it on again is harmless.
  virtual bool allow() = 0;
};

}  // namespace rimlo::platform
