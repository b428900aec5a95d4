#pragma once
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/signals/Signal.h"
#include "foundation/time/Clock.h"
#include "platform/CameraAccess.h"

namespace rimlo::platform {

// The camera permission of the simulated devices: authorized at first, set by the test, and
// answered as a user would answer the system's prompt when the test scripts an answer. While it
// is not authorized, the simulated capture devices refuse to open. Made with make_shared: a scripted
// answer holds it weakly. Any thread; `changed` fires on the thread that changed the status.
class VirtualCameraAccess final : public CameraAccess, public std::enable_shared_from_this<VirtualCameraAccess> {
 public:
  CameraAuthorizationStatus status() override;
  // Counts the request; while the status is not determined and an answer is scripted, the status
  // becomes that answer once its delay has passed on its clock.
  void requestAccess() override;

  void setStatus(CameraAuthorizationStatus status);
  bool isAuthorized() { return status() == CameraAuthorizationStatus::authorized; }
  // How often requestAccess() was called.
  int requestCount() const;
  // The answer to the next requests: `answer` after `delay` on `clock` (which must outlive every
  // request made while scripted).
  void answerRequestsWith(CameraAuthorizationStatus answer, Clock::Duration delay, Clock& clock);
  // Requests are only counted; the test sets the status itself.
  void leaveRequestsUnanswered();

  Signal<> changed;

 private:
  struct Script {
    CameraAuthorizationStatus answer;
    Clock::Duration delay;
    Clock* clock;
  };
  mutable std::mutex mutex_;
  CameraAuthorizationStatus status_ = CameraAuthorizationStatus::authorized;  // guarded by mutex_
  int requests_ = 0;                                                          // guarded by mutex_
  std::optional<Script> script_;                                              // guarded by mutex_
};

}  // namespace rimlo::platform
