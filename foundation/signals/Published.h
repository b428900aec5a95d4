#pragma once
#include <mutex>

#include "foundation/signals/Signal.h"

namespace rimlo {

// An observable value: subscribe() calls back at once with the current value, then with each new one.
// Thread-safe; callbacks run on the thread that sets the value.
template <class T>
class Published {
 public:
  Published() = default;
  explicit Published(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Stores `value` and tells every subscriber, even when it equals the old one.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      value_ = value;
    }
    changed_.send(value);
  }

  // Stores and tells only when the value differs; returns whether it did.
  bool setIfChanged(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_ == value) return false;
      value_ = value;
    }
    changed_.send(value);
    return true;
  }

  [[nodiscard]] Subscription subscribe(std::function<void(const T&)> callback) {
    T current = get();
    auto subscription = changed_.connect(callback);
    callback(current);
    return subscription;
  }

  // Only later changes, without the replay.
  [[nodiscard]] Subscription onChange(std::function<void(const T&)> callback) {
    return changed_.connect(std::move(callback));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};  // guarded by mutex_
  Signal<const T&> changed_;
};

}  // namespace rimlo
