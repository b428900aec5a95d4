#include "VidlaneRimlo/capture/SampleTimingWatchdog.h"

#include <mutex>

#include "media/core/HostClock.h"

namespace rimlo {

namespace {

// What the watchdog waits for next.
enum Phase : int { idle, beforeShort, beforeLong, afterShort, afterLong };

}  // namespace

struct SampleTimingWatchdog::State : std::enable_shared_from_this<State> {
  State(Clock& clock, Executor& executor, SampleTimingTimings timings)
      : clock(clock), executor(executor), timings(timings) {}
  Clock& clock;
  Executor& executor;
  const SampleTimingTimings timings;
  Publish publish;
  SessionTime sessionTime;
  PublicationOrder order;
  std::mutex mutex;                                  // never held while publishing
  std::optional<CaptureSampleTimingChange> current;  // guarded by mutex
  MediaTime lastFrameTime;                           // guarded by mutex
  int phase = idle;                                  // guarded by mutex
  Clock::TimePoint deadline{};                       // guarded by mutex; when `phase` falls due
  std::uint64_t generation = 0;                      // guarded by mutex; moves with every connect and frame
  TimerHandle timer;                                 // guarded by mutex
  std::optional<Clock::TimePoint> timerAt;           // guarded by mutex; when `timer` fires, if scheduled
  bool closed = false;                               // guarded by mutex
};

SampleTimingWatchdog::SampleTimingWatchdog(Clock& clock, Executor& timerExecutor, SampleTimingTimings timings,
                                           Publish publish, SessionTime sessionTime, PublicationOrder order)
    : state_(std::make_shared<State>(clock, timerExecutor, timings)) {
  state_->publish = std::move(publish);
  state_->sessionTime = std::move(sessionTime);
  state_->order = std::move(order);
}

SampleTimingWatchdog::~SampleTimingWatchdog() {
  close();
}

void SampleTimingWatchdog::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->phase = idle;
  state_->timer.cancel();
}

void SampleTimingWatchdog::connectBegan() {
  State& state = *state_;
  state.order([&] {
    std::unique_lock lock(state.mutex);
    ++state.generation;
    armLocked(state, beforeShort, state.clock.now() + state.timings.beforeSamplesShortTimeout);
    assignAndPublish(state, lock, CaptureSampleTimingChange{CaptureSampleTiming::beforeSamples, MediaTime::invalid()});
  });
}

void SampleTimingWatchdog::frameArrived(const MediaTime& presentationTime) {
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    ++state.generation;
    state.lastFrameTime = presentationTime;
    armLocked(state, afterShort, state.clock.now() + state.timings.afterSamplesShortTimeout);
    if (state.current && state.current->sampleTiming == CaptureSampleTiming::recentSamples) return;
  }
  state.order([&] {
    std::unique_lock lock(state.mutex);
    if (state.current && state.current->sampleTiming == CaptureSampleTiming::recentSamples) return;
    // A frame taken just before the timeout fired can arrive after it: its time then lies before the
    // after-state's. The movie's timing track only goes forward, so samples came again no earlier
    // than they were said to have stopped.
    MediaTime since = presentationTime;
    if (state.current && state.current->since.isValid && since.isValid && since < state.current->since)
      since = state.current->since;
    assignAndPublish(state, lock, CaptureSampleTimingChange{CaptureSampleTiming::recentSamples, since});
  });
}

void SampleTimingWatchdog::assign(const CaptureSampleTimingChange& change) {
  State& state = *state_;
  state.order([&] {
    std::unique_lock lock(state.mutex);
    assignAndPublish(state, lock, change);
  });
}

std::optional<CaptureSampleTimingChange> SampleTimingWatchdog::current() const {
  std::lock_guard lock(state_->mutex);
  return state_->current;
}

MediaTime SampleTimingWatchdog::hostTimeIn(const MediaTime& lastFrameTime) {
  const MediaTime now = HostClock::now();
  return lastFrameTime.isValid ? now.convertScale(lastFrameTime.timescale) : now;
}

// Sets the next phase and its deadline. The scheduled timer stays when it fires no later than the
// deadline (it re-arms itself then); only an earlier deadline replaces it.
void SampleTimingWatchdog::armLocked(State& state, int phase, Clock::TimePoint deadline) {
  state.phase = phase;
  state.deadline = deadline;
  if (state.timerAt && *state.timerAt <= deadline) return;
  scheduleLocked(state, deadline);
}

void SampleTimingWatchdog::scheduleLocked(State& state, Clock::TimePoint at) {
  state.timer.cancel();
  state.timerAt = at;
  state.timer = state.clock.schedule(at, state.executor, [weakState = state.weak_from_this()] {
    if (auto owner = weakState.lock()) fire(*owner);
  });
}

void SampleTimingWatchdog::fire(State& state) {
  state.order([&] {
    std::unique_lock lock(state.mutex);
    state.timerAt.reset();
    if (state.closed || state.phase == idle) return;
    if (state.clock.now() < state.deadline) {
      // A frame or a connect moved the deadline since this timer was set.
      scheduleLocked(state, state.deadline);
      return;
    }
    const std::uint64_t generation = state.generation;
    CaptureSampleTimingChange change;
    bool after = false;
    switch (state.phase) {
      case beforeShort:
        change = {CaptureSampleTiming::beforeSamplesShortTimeout, MediaTime::invalid()};
        armLocked(state, beforeLong, state.deadline + state.timings.beforeSamplesLongTimeout);
        break;
      case beforeLong:
        change = {CaptureSampleTiming::beforeSamplesLongTimeout, MediaTime::invalid()};
        state.phase = idle;
        break;
      case afterShort:
        change = {CaptureSampleTiming::afterSamplesShortTimeout, MediaTime::invalid()};
        armLocked(state, afterLong, state.deadline + state.timings.afterSamplesLongTimeout);
        after = true;
        break;
      case afterLong:
        change = {CaptureSampleTiming::afterSamplesLongTimeout, MediaTime::invalid()};
        state.phase = idle;
        after = true;
        break;
      default:
        return;
    }
    if (after && state.sessionTime) {
      const MediaTime lastFrameTime = state.lastFrameTime;
      lock.unlock();
      change.since = state.sessionTime(lastFrameTime);
      lock.lock();
    }
    // A frame that needed no publication takes only `mutex`: one that came while the session time
    // was read makes this change stale, and it must not reach the taps (nor the movie).
    if (generation != state.generation || state.closed) return;
    assignAndPublish(state, lock, change);
  });
}

// Stores `change` and hands it on, telling whether its state differs from the stored one. Called inside
// `order` with `lock` (on mutex) held; returns with `lock` released.
void SampleTimingWatchdog::assignAndPublish(State& state, std::unique_lock<std::mutex>& lock,
                                            const CaptureSampleTimingChange& change) {
  const bool differs = !state.current || state.current->sampleTiming != change.sampleTiming;
  state.current = change;
  lock.unlock();
  if (state.publish) state.publish(change, differs);
}

}  // namespace rimlo
