#include "Rimlo/settings/window/StartAtLogin.h"

#include <mutex>

#include "foundation/diagnostics/DiagnosticsClient.h"

namespace rimlo {

struct ServiceHelper::Watcher : std::enable_shared_from_this<Watcher> {
  platform::LoginItem& item;
  Clock& clock;
  Executor& pool;
  Executor& main;
  const Clock::Duration interval;

  std::mutex mutex;
  ServiceHelper* owner = nullptr;  // guarded by mutex; cleared (on the main thread) when the helper goes
  platform::LoginItemStatus lastSeen = platform::LoginItemStatus::notRegistered;  // guarded by mutex
  Clock::TimePoint nextFiring;                                                    // guarded by mutex
  ScopedTimer timer;                                                              // guarded by mutex

  Watcher(platform::LoginItem& item, Clock& clock, Executor& pool, Executor& main, Clock::Duration interval)
      : item(item), clock(clock), pool(pool), main(main), interval(interval) {}

  // Under `mutex`.
  void scheduleNext() {
    std::weak_ptr<Watcher> weak = weak_from_this();
    timer = ScopedTimer(clock.schedule(nextFiring, pool, [weak] {
      if (auto self = weak.lock()) self->fire();
    }));
  }

  void fire() {
    std::lock_guard lock(mutex);
    if (!owner) return;
    // One read per firing, and that read is what is recorded: a change landing after it is seen
    // (and told) at the next firing instead of being taken as already known.
    const platform::LoginItemStatus status = item.status();
    if (status != lastSeen) {
      lastSeen = status;
      std::weak_ptr<Watcher> weak = weak_from_this();
      main.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The owner is cleared on this same thread, so reading it here races with nothing.
        ServiceHelper* helper = nullptr;
        {
          std::lock_guard lock(self->mutex);
          helper = self->owner;
        }
        if (helper) emit helper->objectWillChange();
      });
    }
    nextFiring += interval;
    scheduleNext();
  }
};

ServiceHelper::ServiceHelper(platform::LoginItem& item, Clock& clock, Executor& pool, Executor& main,
                             ServiceHelperTimings timings)
    : item_(item), watcher_(std::make_shared<Watcher>(item, clock, pool, main, timings.interval)) {
  std::lock_guard lock(watcher_->mutex);
  watcher_->owner = this;
  watcher_->lastSeen = item.status();
  watcher_->nextFiring = clock.now() + timings.interval;
  watcher_->scheduleNext();
}

ServiceHelper::~ServiceHelper() {
  std::lock_guard lock(watcher_->mutex);
  watcher_->owner = nullptr;
  watcher_->timer.cancel();
}

bool ServiceHelper::isEnabled() const {
  return item_.status() == platform::LoginItemStatus::enabled;
}

void ServiceHelper::setEnabled(bool enabled) {
  emit objectWillChange();
  try {
    if (enabled) {
      logger_.debug("Registering main app as login launch item...");
      item_.registerItem();
      logger_.info("Registered main app as login launch item.");
    } else {
      logger_.debug("Unregistering main app as login launch item...");
      item_.unregisterItem();
      logger_.info("Unregistered main app as login launch item.");
    }
  } catch (const std::exception& error) {
    const auto* described = dynamic_cast<const LocalizedError*>(&error);
    const std::string description = described ? described->debugDescription() : std::string(error.what());
    logger_.error("Failed to register main app as login launch item: %{public}s", description);
    Diagnostics::captureError(error);
  }
  // The toggle now shows this status; the watcher compares with it, so that an outside edit undoing
  // this change before the next firing is still told.
  std::lock_guard lock(watcher_->mutex);
  watcher_->lastSeen = item_.status();
}

}  // namespace rimlo
