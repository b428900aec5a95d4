#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/signals/Subscription.h"

namespace rimlo {

// A list of callbacks. send() calls a snapshot of them in connection order, outside the lock, on
// the emitting thread; a callback may connect or disconnect (itself or others) while it runs, and
// one disconnected before its turn is skipped. The signal may die before its subscriptions.
template <class... Args>
class Signal {
 public:
  using Slot = std::function<void(Args...)>;

  Signal() : state_(std::make_shared<State>()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  [[nodiscard]] Subscription connect(Slot slot) {
    auto entry = std::make_shared<Entry>();
    entry->slot = std::move(slot);
    {
      std::lock_guard lock(state_->mutex);
      state_->entries.push_back(entry);
    }
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<Entry> weakEntry = entry;
    return Subscription([weakState, weakEntry] {
      auto entry = weakEntry.lock();
      if (!entry) return;
      entry->connected.store(false);
      if (auto state = weakState.lock()) {
        std::lock_guard lock(state->mutex);
        std::erase(state->entries, entry);
      }
    });
  }

  void send(Args... args) const {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard lock(state_->mutex);
      snapshot = state_->entries;
    }
    for (const auto& entry : snapshot) {
      if (entry->connected.load()) entry->slot(args...);
    }
  }

  std::size_t connectionCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
  }

 private:
  struct Entry {
    Slot slot;
    std::atomic<bool> connected{true};
  };
  struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;  // guarded by mutex
  };
  std::shared_ptr<State> state_;
};

}  // namespace rimlo
