#include "platform/virtual/VirtualScreenCaptureDevices.h"

namespace rimlo::platform {

bool VirtualScreenCaptureDevices::allow() {
  std::lock_guard lock(mutex_);
  ++allowCount_;
  if (refusing_) return false;
  allowed_ = true;
  return true;
}

void VirtualScreenCaptureDevices::setRefusing(bool refusing) {
  std::lock_guard lock(mutex_);
  refusing_ = refusing;
}

bool VirtualScreenCaptureDevices::isAllowed() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

int VirtualScreenCaptureDevices::allowCount() const {
  std::lock_guard lock(mutex_);
  return allowCount_;
}

}  // namespace rimlo::platform
