#pragma once
#include <mutex>

#include "platform/LoginItem.h"

namespace rimlo::platform {

// A login item kept in memory, for a process of simulated devices alone: registering and
// unregistering always succeed and nothing is written. Any thread.
class VirtualLoginItem final : public LoginItem {
 public:
  void registerItem() override;
  void unregisterItem() override;
  LoginItemStatus status() override;

 private:
  std::mutex mutex_;
  bool registered_ = false;  // guarded by mutex_
};

}  // namespace rimlo::platform
