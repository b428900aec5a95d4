#pragma once
#include <functional>
#include <utility>

namespace rimlo {

// Keeps a connection alive; destroying or resetting it disconnects. Move-only.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
  Subscription(Subscription&& other) noexcept : disconnect_(std::exchange(other.disconnect_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      disconnect_ = std::exchange(other.disconnect_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Disconnects now; after it returns, the callback is not called again from this thread.
  void reset() {
    if (auto disconnect = std::exchange(disconnect_, nullptr)) disconnect();
  }
  bool isActive() const { return disconnect_ != nullptr; }

 private:
  std::function<void()> disconnect_;
};

}  // namespace rimlo
