#pragma once
#include <chrono>

#include "foundation/time/Clock.h"

namespace rimlo {

class ActivationPolicy;
class DesktopServices;
class Metrics;
class SupportLinks;
class UserDefaults;

// The waits of a device window; tests shorten them or drive them on a manual clock.
struct DeviceWindowTimings {
  // From a device becoming unavailable to the check that orders its window out.
  std::chrono::milliseconds closeDelay{1000};
  // From the end of a timed turn to the toolbar and shadow coming back.
  std::chrono::milliseconds rotationSettle{17};
  // Until the camera-permission error shows its help link.
  std::chrono::milliseconds cameraHelpDelay{5000};
  // A moved or resized window's frame is written once this long after the last change.
  std::chrono::milliseconds frameSaveDelay{250};
};

// What a device window and its content are made with; each must outlive every window made with it.
// The shell hands the same set to every window, and a window to its duplicates.
struct DeviceWindowServices {
  UserDefaults& settings;              // "onConnectMuteDevices", the saved window frames
  Metrics& metrics;                    // the started mirror, the help buttons
  DesktopServices& desktop;            // help pages, camera privacy settings
  SupportLinks& links;                 // the help pages' addresses
  ActivationPolicy& activationPolicy;  // the bracket around "Duplicate Window"
  Clock& clock;                        // every delay below runs on it, posted to the main queue
  DeviceWindowTimings timings = {};
};

}  // namespace rimlo
