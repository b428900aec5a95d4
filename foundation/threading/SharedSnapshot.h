#pragma once
#include <memory>
#include <mutex>
#include <utility>

namespace rimlo {

// A value that any thread replaces whole and reads as one snapshot: a reader keeps the value it
// got, unchanged, however often it is replaced afterwards, so it never sees half of a new one.
template <class T>
class SharedSnapshot {
 public:
  explicit SharedSnapshot(T initial = T{}) : value_(std::make_shared<const T>(std::move(initial))) {}

  void replace(T value) {
    auto replacement = std::make_shared<const T>(std::move(value));  // made outside the lock
    std::lock_guard lock(mutex_);
    value_ = std::move(replacement);
  }
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;  // guarded by mutex_; never null
};

}  // namespace rimlo
