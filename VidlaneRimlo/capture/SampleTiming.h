#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "VidlaneRimlo/capture/PublicationOrder.h"
#include "foundation/threading/Executor.h"
#include "foundation/time/Clock.h"

namespace rimlo {

// Where a capture's video stands in time. Raw values are stored in recorded movies: never change them.
enum class SampleTiming {
  beforeSamples,
  beforeSamplesShortTimeout,
  beforeSamplesLongTimeout,
  recentSamples,
  afterSamplesShortTimeout,
  afterSamplesLongTimeout,
};

// The stored text of each case, equal to the case name.
std::string_view rawValue(SampleTiming timing);
// The case whose raw value equals `text` exactly (letter case included); none for any other text.
std::optional<SampleTiming> sampleTimingFromRawValue(std::string_view text);

// How long the stream may stay quiet before its state moves on.
struct SampleTimingTimings {
  std::chrono::nanoseconds beforeSamplesShortTimeout = std::chrono::milliseconds(3500);  // after a connect began
  std::chrono::nanoseconds beforeSamplesLongTimeout = std::chrono::milliseconds(5000);   // after the short one
  std::chrono::nanoseconds afterSamplesShortTimeout = std::chrono::milliseconds(200);    // after the last frame
  std::chrono::nanoseconds afterSamplesLongTimeout = std::chrono::milliseconds(10000);   // after the short one
};

// A state and since when it holds: no time (Time's invalid value) for the before-states, the first
// frame's presentation time for recentSamples, the session clock's time for the after-states.
template <class Time>
struct BasicSampleTimingChange {
  SampleTiming sampleTiming = SampleTiming::beforeSamples;
  Time since{};
};

// The sample-timing state of one capture and its one deadline watchdog. A connect and every video
// frame move the deadline; at most one timer is scheduled on `clock` at a time, and it is not
// replaced per frame: when it fires early it schedules itself again for the moved deadline.
// Changes of state are published through `publish` inside `order`, so they reach the taps in the
// order they are assigned, on the thread that assigns them (the connect's, the video queue, or
// `timerExecutor`).
// A timer's state is assigned only when no frame came after its deadline was set, so a frame and a
// timer that woke at the same moment never leave a stale after-state behind.
template <class Time>
class SampleTimingWatchdog {
 public:
  using Change = BasicSampleTimingChange<Time>;
  using Publish = std::function<void(const Change&)>;
  // The session clock's time for an after-state, in the time scale of the last frame's time.
  using SessionTime = std::function<Time(const Time& lastFrameTime)>;

  SampleTimingWatchdog(Clock& clock, Executor& timerExecutor, SampleTimingTimings timings, Publish publish,
                       SessionTime sessionTime, PublicationOrder order = makeMutexPublicationOrder())
      : state_(std::make_shared<State>(clock, timerExecutor, timings)) {
    state_->publish = std::move(publish);
    state_->sessionTime = std::move(sessionTime);
    state_->order = std::move(order);
  }
  // Cancels the timer; nothing is published after this returns, except by a publication under way.
  ~SampleTimingWatchdog() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->phase = Phase::idle;
    state_->timer.cancel();
  }
  SampleTimingWatchdog(const SampleTimingWatchdog&) = delete;
  SampleTimingWatchdog& operator=(const SampleTimingWatchdog&) = delete;

  // A connect began: beforeSamples (published unless it already was), and the before-samples count
  // starts again.
  void connectBegan() {
    State& state = *state_;
    state.order([&] {
      std::unique_lock lock(state.mutex);
      ++state.generation;
      armLocked(state, Phase::beforeShort, state.clock.now() + state.timings.beforeSamplesShortTimeout);
      assignAndPublish(state, lock, Change{SampleTiming::beforeSamples, Time{}});
    });
  }

  // A video frame at `presentationTime`, on the video queue before the frame goes to the taps.
  void frameArrived(const Time& presentationTime) {
    State& state = *state_;
    {
      std::unique_lock lock(state.mutex);
      ++state.generation;
      state.lastFrameTime = presentationTime;
      armLocked(state, Phase::afterShort, state.clock.now() + state.timings.afterSamplesShortTimeout);
      if (state.current && state.current->sampleTiming == SampleTiming::recentSamples) return;
    }
    state.order([&] {
      std::unique_lock lock(state.mutex);
      if (state.current && state.current->sampleTiming == SampleTiming::recentSamples) return;
      assignAndPublish(state, lock, Change{SampleTiming::recentSamples, presentationTime});
    });
  }

  // The value last assigned; none before the first connect or frame.
  std::optional<Change> current() const {
    std::lock_guard lock(state_->mutex);
    return state_->current;
  }

 private:
  enum class Phase { idle, beforeShort, beforeLong, afterShort, afterLong };

  struct State : std::enable_shared_from_this<State> {
    State(Clock& clock, Executor& executor, SampleTimingTimings timings)
        : clock(clock), executor(executor), timings(timings) {}
    Clock& clock;
    Executor& executor;
    const SampleTimingTimings timings;
    Publish publish;
    SessionTime sessionTime;
    PublicationOrder order;
    std::mutex mutex;  // never held while publishing
    std::optional<Change> current;           // guarded by mutex
    Time lastFrameTime{};                    // guarded by mutex
    Phase phase = Phase::idle;               // guarded by mutex
    Clock::TimePoint deadline{};             // guarded by mutex; when `phase` falls due
    std::uint64_t generation = 0;            // guarded by mutex; moves with every connect and frame
    TimerHandle timer;                       // guarded by mutex
    std::optional<Clock::TimePoint> timerAt; // guarded by mutex; when `timer` fires, if scheduled
    bool closed = false;                     // guarded by mutex
  };

  // Sets the next phase and its deadline. The scheduled timer stays when it fires no later than
  // the deadline (it re-arms itself then); only an earlier deadline replaces it.
  static void armLocked(State& state, Phase phase, Clock::TimePoint deadline) {
    state.phase = phase;
    state.deadline = deadline;
    if (state.timerAt && *state.timerAt <= deadline) return;
    scheduleLocked(state, deadline);
  }

  static void scheduleLocked(State& state, Clock::TimePoint at) {
    state.timer.cancel();
    state.timerAt = at;
    state.timer = state.clock.schedule(at, state.executor, [weakState = state.weak_from_this()] {
      if (auto owner = weakState.lock()) fire(*owner);
    });
  }

  static void fire(State& state) {
    state.order([&] { fireInOrder(state); });
  }

  static void fireInOrder(State& state) {
    std::unique_lock lock(state.mutex);
    state.timerAt.reset();
    if (state.closed || state.phase == Phase::idle) return;
    const std::uint64_t generation = state.generation;
    if (state.clock.now() < state.deadline) {
      // A frame or a connect moved the deadline since this timer was set.
      scheduleLocked(state, state.deadline);
      return;
    }
    Change change;
    switch (state.phase) {
      case Phase::beforeShort:
        change = {SampleTiming::beforeSamplesShortTimeout, Time{}};
        armLocked(state, Phase::beforeLong, state.deadline + state.timings.beforeSamplesLongTimeout);
        break;
      case Phase::beforeLong:
        change = {SampleTiming::beforeSamplesLongTimeout, Time{}};
        state.phase = Phase::idle;
        break;
      case Phase::afterShort:
        change = {SampleTiming::afterSamplesShortTimeout, {}};
        armLocked(state, Phase::afterLong, state.deadline + state.timings.afterSamplesLongTimeout);
        break;
      case Phase::afterLong:
        change = {SampleTiming::afterSamplesLongTimeout, {}};
        state.phase = Phase::idle;
        break;
      case Phase::idle:
        return;
    }
    const Time lastFrameTime = state.lastFrameTime;
    lock.unlock();
    if (change.sampleTiming == SampleTiming::afterSamplesShortTimeout ||
        change.sampleTiming == SampleTiming::afterSamplesLongTimeout) {
      change.since = state.sessionTime ? state.sessionTime(lastFrameTime) : Time{};
    }
    lock.lock();
    // A frame that needed no publication took only `mutex`: one that came while the session time
    // was read makes this change stale.
    if (generation != state.generation || state.closed) return;
    assignAndPublish(state, lock, change);
  }

  // Stores `change` and, when its state differs from the stored one, publishes it. Called inside
  // `order` with `lock` (on mutex) held; returns with `lock` released.
  static void assignAndPublish(State& state, std::unique_lock<std::mutex>& lock, const Change& change) {
    const bool differs = !state.current || state.current->sampleTiming != change.sampleTiming;
    state.current = change;
    lock.unlock();
    if (differs && state.publish) state.publish(change);
  }

  std::shared_ptr<State> state_;
};

}  // namespace rimlo
