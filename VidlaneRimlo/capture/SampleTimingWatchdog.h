#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "VidlaneRimlo/capture/PublicationOrder.h"
#include "foundation/threading/Executor.h"
#include "foundation/time/Clock.h"

namespace rimlo {

// How long the stream may stay quiet before its sample timing moves on.
struct SampleTimingTimings {
  Clock::Duration beforeSamplesShortTimeout = std::chrono::milliseconds(3500);  // after a connect began
  Clock::Duration beforeSamplesLongTimeout = std::chrono::milliseconds(5000);   // after the short one
  Clock::Duration afterSamplesShortTimeout = std::chrono::milliseconds(200);    // after the last frame
  Clock::Duration afterSamplesLongTimeout = std::chrono::milliseconds(10000);   // after the short one
};

// The sample-timing state of one capture and its one deadline watchdog. A connect and every video
// frame move the deadline; at most one timer is scheduled on `clock` at a time, and it is not
// replaced per frame: when it fires early it schedules itself again for the moved deadline.
// Changes of state are published through `publish` inside `order`, so they reach the taps in the
// order they are assigned, on the thread that assigns them (the connect's, the video queue, or
// `timerExecutor`). A timer's state is assigned only when no frame or connect came since the
// deadline it serves was set, so a frame and a timer that woke at the same moment never leave a
// stale after-state behind.
class SampleTimingWatchdog {
 public:
  // Called with every assignment; `stateChanged` tells whether taps are to hear of it (the state
  // differs from the one stored before), else the new value is only to be stored.
  using Publish = std::function<void(const CaptureSampleTimingChange& change, bool stateChanged)>;
  // The session clock's time for an after-state, in the time scale of the last frame's time.
  using SessionTime = std::function<MediaTime(const MediaTime& lastFrameTime)>;

  SampleTimingWatchdog(Clock& clock, Executor& timerExecutor, SampleTimingTimings timings, Publish publish,
                       SessionTime sessionTime, PublicationOrder order = makeMutexPublicationOrder());
  // Cancels the timer; nothing is published after this returns, except by a publication under way.
  ~SampleTimingWatchdog();
  // The same as destruction, earlier: the timer is cancelled and publishes nothing more.
  void close();
  SampleTimingWatchdog(const SampleTimingWatchdog&) = delete;
  SampleTimingWatchdog& operator=(const SampleTimingWatchdog&) = delete;

  // A connect began: beforeSamples with an invalid time (published unless it already was), and the
  // before-samples count starts again. Any thread.
  void connectBegan();
  // A video frame at `presentationTime`, on the video queue before the frame goes to the taps:
  // recentSamples since that time unless already so, and the after-samples count starts again.
  // Changes never go back in time: a frame older than the after-state it ends is recent since
  // that state's time.
  void frameArrived(const MediaTime& presentationTime);

  // Assigns `change` as it is (for a capture's own entry point), published when its state differs;
  // the timers go on as they were. Any thread.
  void assign(const CaptureSampleTimingChange& change);

  // The value last assigned; none before the first connect or frame.
  std::optional<CaptureSampleTimingChange> current() const;

  // The session-time rule of the capture: the host clock's time in `lastFrameTime`'s time scale,
  // rounded half away from zero (nanoseconds when that time is invalid).
  static MediaTime hostTimeIn(const MediaTime& lastFrameTime);

 private:
  struct State;
  static void scheduleLocked(State& state, Clock::TimePoint at);
  static void armLocked(State& state, int phase, Clock::TimePoint deadline);
  static void fire(State& state);
  static void assignAndPublish(State& state, std::unique_lock<std::mutex>& lock,
                               const CaptureSampleTimingChange& change);

  std::shared_ptr<State> state_;
};

}  // namespace rimlo
