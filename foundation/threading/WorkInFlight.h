#pragma once
#include <atomic>
#include <memory>

namespace rimlo {

// Counts work that the program lets end before it quits: a recording being completed, an export
// under way. A copy counts with the original. Thread-safe.
class WorkInFlight {
 public:
  // Counted until the last copy of the returned token goes.
  std::shared_ptr<void> hold() const {
    count_->fetch_add(1);
    return std::shared_ptr<void>(nullptr, [count = count_](void*) { count->fetch_sub(1); });
  }
  int count() const { return count_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace rimlo
