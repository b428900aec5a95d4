#include "platform/CameraAccess.h"

namespace rimlo::platform {

std::string_view debugDescription(CameraAuthorizationStatus status) {
  switch (status) {
    case CameraAuthorizationStatus::notDetermined:
      return "notDetermined";
    case CameraAuthorizationStatus::restricted:
      return "restricted";
    case CameraAuthorizationStatus::denied:
      return "denied";
    case CameraAuthorizationStatus::authorized:
      return "authorized";
  }
  return "unknown";
}

}  // namespace rimlo::platform
