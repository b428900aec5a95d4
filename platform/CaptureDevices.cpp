#include "platform/CaptureDevices.h"

namespace rimlo::platform {

std::string CaptureInputPort::formatDescription() const {
  std::lock_guard lock(mutex_);
  return formatDescription_;
}

void CaptureInputPort::setFormatDescription(std::string description) {
  std::lock_guard lock(mutex_);
  formatDescription_ = std::move(description);
}

}  // namespace rimlo::platform
