#pragma once
#include <exception>
#include <string>

namespace rimlo {

// A failure a live device view shows to the user, converted once from whatever was thrown.
struct ExternalDeviceViewError {
  enum class Kind {
    cameraPermission,  // the capture device refused this program access
    capture,           // ExternalDeviceCaptureError
    other,
  };

  Kind kind = Kind::other;
  std::string localizedDescription;
  std::string failureReason;  // may be empty
  std::string debugDescription;
  std::exception_ptr exception;  // the original, for callers that tell errors apart by type

  // Converts `error` (never null). Any thread.
  static ExternalDeviceViewError from(std::exception_ptr error);
};

}  // namespace rimlo
