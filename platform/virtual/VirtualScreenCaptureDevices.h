#pragma once
#include <mutex>

#include "platform/ScreenCaptureDevices.h"

namespace rimlo::platform {

// The simulated devices' screen-capture switch: it takes every allow() unless the test tells it
// to refuse, and remembers whether it is on. Any thread.
class VirtualScreenCaptureDevices final : public ScreenCaptureDevices {
 public:
  bool allow() override;

  // While refusing, allow() answers false and leaves the switch as it was.
  void setRefusing(bool refusing);
  // Whether an allow() was taken.
  bool isAllowed() const;
  // How often allow() was called, taken or not.
  int allowCount() const;

 private:
  mutable std::mutex mutex_;
  bool refusing_ = false;  // guarded by mutex_
  bool allowed_ = false;   // guarded by mutex_
  int allowCount_ = 0;     // guarded by mutex_
};

}  // namespace rimlo::platform
