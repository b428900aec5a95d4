#pragma once
#include <chrono>
#include <functional>

#include "foundation/time/Clock.h"

class QMenu;

namespace rimlo {

class ActivationPolicy;
class DesktopAppearance;
class DesktopServices;
class Metrics;
struct RecordingServices;
class SupportLinks;
class UserDefaults;
namespace platform {
class SystemVolume;
}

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
  // The toolbar stays this long after the pointer left the window or the toolbar.
  std::chrono::milliseconds toolbarHoverGrace{500};
  // The toolbar shows this long after the window became active, was restored or was switched on.
  std::chrono::milliseconds toolbarFlash{3000};
};

// What a device window and its content are made with; each must outlive every window made with it.
// The shell hands the same set to every window, and a window to its duplicates.
struct DeviceWindowServices {
  UserDefaults& settings;                // "onConnectMuteDevices", the saved window frames, the toolbar's settings
  Metrics& metrics;                      // the started mirror, the help buttons
  DesktopServices& desktop;              // help pages, camera privacy settings
  SupportLinks& links;                   // the help pages' addresses
  ActivationPolicy& activationPolicy;    // the bracket around "Duplicate Window"
  platform::SystemVolume& systemVolume;  // the toolbar's check after unmuting
  DesktopAppearance& appearance;         // the toolbar's light or dark look
  Clock& clock;                          // every delay below runs on it, posted to the main queue
  const RecordingServices& recording;    // the toolbar's Record and the post-recording window
  DeviceWindowTimings timings = {};
  // Ends the context menu with the application's menus where no menu bar can show them (none: the
  // context menu has the window's own commands only).
  std::function<void(QMenu&)> applicationMenus = {};
};

}  // namespace rimlo
