#pragma once

namespace rimlo::platform {

// Allows or disallows wireless screen-capture devices (an Apple TV's screen offered as a capture
// device) system-wide. Returns whether the system took the setting. Linux offers no such devices,
// so there it only logs and returns false.
bool setWirelessCaptureDevicesAllowed(bool allowed);

}  // namespace rimlo::platform
