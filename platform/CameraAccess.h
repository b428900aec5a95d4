#pragma once
#include <string>
#include <string_view>

namespace rimlo::platform {

// This program's permission to capture video, by its raw value. Other raw values can occur (a
// newer system's); they are kept as they are and read as "unknown".
enum class CameraAuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3,
};

// "notDetermined", "restricted", "denied", "authorized", or "unknown" for any other raw value. Used
// wherever a status is written into a text.
std::string_view debugDescription(CameraAuthorizationStatus status);
inline std::string logDescription(CameraAuthorizationStatus status) {
  return std::string(debugDescription(status));
}

// Whether this program may capture from the computer's video devices, and asking for it. Any
// thread; never throws.
class CameraAccess {
 public:
  virtual ~CameraAccess() = default;
  // The permission as it stands now, read afresh.
  virtual CameraAuthorizationStatus status() = 0;
  // Asks the user for access where the system can ask; returns at once. The answer is never handed
  // back: it shows in a later status().
  virtual void requestAccess() = 0;
};

}  // namespace rimlo::platform
