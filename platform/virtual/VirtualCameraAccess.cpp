#include "platform/virtual/VirtualCameraAccess.h"

namespace rimlo::platform {

CameraAuthorizationStatus VirtualCameraAccess::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

void VirtualCameraAccess::requestAccess() {
  std::optional<Script> script;
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    // As the system's prompt: only a permission not yet determined is asked for.
    if (status_ == CameraAuthorizationStatus::notDetermined) script = script_;
  }
  if (!script) return;
  const std::weak_ptr<VirtualCameraAccess> weakSelf = weak_from_this();
  script->clock->scheduleAfter(script->delay, ImmediateExecutor::instance(), [weakSelf, answer = script->answer] {
    if (auto self = weakSelf.lock()) self->setStatus(answer);
  });
}

void VirtualCameraAccess::setStatus(CameraAuthorizationStatus status) {
  {
    std::lock_guard lock(mutex_);
    if (status_ == status) return;
    status_ = status;
  }
  changed.send();
}

int VirtualCameraAccess::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void VirtualCameraAccess::answerRequestsWith(CameraAuthorizationStatus answer, Clock::Duration delay, Clock& clock) {
  std::lock_guard lock(mutex_);
  script_ = Script{answer, delay, &clock};
}

void VirtualCameraAccess::leaveRequestsUnanswered() {
  std::lock_guard lock(mutex_);
  script_.reset();
}

}  // namespace rimlo::platform
