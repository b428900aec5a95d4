#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "VidlaneRimlo/capture/SampleTimingWatchdog.h"
#include "foundation/time/Clock.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using ST = CaptureSampleTiming;
using Watchdog = SampleTimingWatchdog;
using Change = CaptureSampleTimingChange;

// Presentation times of frames in these tests: whole 600ths of a second.
MediaTime at(std::int64_t value) {
  return MediaTime(value, 600);
}

TEST(CaptureSampleTiming, RawValuesAreTheCaseNamesAndReadBackExactly) {
  const std::pair<ST, const char*> cases[] = {{ST::beforeSamples, "beforeSamples"},
                                              {ST::beforeSamplesShortTimeout, "beforeSamplesShortTimeout"},
                                              {ST::beforeSamplesLongTimeout, "beforeSamplesLongTimeout"},
                                              {ST::recentSamples, "recentSamples"},
                                              {ST::afterSamplesShortTimeout, "afterSamplesShortTimeout"},
                                              {ST::afterSamplesLongTimeout, "afterSamplesLongTimeout"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(rawValue(value), text);
    EXPECT_EQ(sampleTimingFromRawValue(text), value);
  }
  for (const char* text : {"", "RecentSamples", "recentsamples", "recentSamples "}) {
    EXPECT_FALSE(sampleTimingFromRawValue(text)) << text;
  }
}

class SampleTimingTest : public ::testing::Test {
 protected:
  std::int64_t clockNanoseconds() const { return (clock_.now() - start_).count(); }

  std::vector<Change> changes() {
    std::lock_guard lock(mutex_);
    return published_;
  }
  std::vector<ST> states() {
    std::vector<ST> result;
    for (const auto& change : changes()) result.push_back(change.sampleTiming);
    return result;
  }

  ManualClock clock_;
  const Clock::TimePoint start_ = clock_.now();
  std::mutex mutex_;
  std::vector<Change> published_;  // guarded by mutex_
  Watchdog watchdog_{clock_, ImmediateExecutor::instance(), SampleTimingTimings{},
                     [this](const Change& change, bool stateChanged) {
                       std::lock_guard lock(mutex_);
                       if (stateChanged) published_.push_back(change);
                     },
                     [this](const MediaTime&) { return MediaTime::fromNanoseconds(clockNanoseconds()); }};
};

TEST_F(SampleTimingTest, WithoutFramesAConnectWalksThroughTheBeforeStates) {
  watchdog_.connectBegan();
  EXPECT_EQ(states(), (std::vector<ST>{ST::beforeSamples}));
  EXPECT_FALSE(changes()[0].since.isValid);
  clock_.advance(3499ms);
  EXPECT_EQ(states().size(), 1u);
  clock_.advance(1ms);
  EXPECT_EQ(states(), (std::vector<ST>{ST::beforeSamples, ST::beforeSamplesShortTimeout}));
  clock_.advance(4999ms);
  EXPECT_EQ(states().size(), 2u);
  clock_.advance(1ms);
  EXPECT_EQ(states(),
            (std::vector<ST>{ST::beforeSamples, ST::beforeSamplesShortTimeout, ST::beforeSamplesLongTimeout}));
  EXPECT_FALSE(changes()[2].since.isValid);
  clock_.advance(60s);
  EXPECT_EQ(states().size(), 3u);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
}

TEST_F(SampleTimingTest, StallingWalksThroughTheAfterStatesAndResumingReturnsToRecentSamples) {
  watchdog_.connectBegan();
  clock_.advance(1s);
  watchdog_.frameArrived(at(7000));
  // Frames at 60 per second keep the state and its time.
  for (int i = 1; i <= 120; ++i) {
    clock_.advance(16ms);
    watchdog_.frameArrived(at(7000 + i));
  }
  EXPECT_EQ(states(), (std::vector<ST>{ST::beforeSamples, ST::recentSamples}));
  EXPECT_EQ(changes()[1].since, at(7000));
  EXPECT_EQ(watchdog_.current()->since, at(7000));
  EXPECT_LE(clock_.pendingTimers(), 1u) << "one watchdog, not one timer per frame";

  const std::int64_t lastFrame = clockNanoseconds();
  clock_.advance(199ms);
  EXPECT_EQ(states().size(), 2u);
  clock_.advance(1ms);
  ASSERT_EQ(states().size(), 3u);
  EXPECT_EQ(changes()[2].sampleTiming, ST::afterSamplesShortTimeout);
  EXPECT_EQ(changes()[2].since, MediaTime::fromNanoseconds(lastFrame + 200'000'000));
  clock_.advance(9999ms);
  EXPECT_EQ(states().size(), 3u);
  clock_.advance(1ms);
  ASSERT_EQ(states().size(), 4u);
  EXPECT_EQ(changes()[3].sampleTiming, ST::afterSamplesLongTimeout);
  EXPECT_EQ(changes()[3].since, MediaTime::fromNanoseconds(lastFrame + 10'200'000'000));

  watchdog_.frameArrived(at(9000));
  ASSERT_EQ(states().size(), 5u);
  EXPECT_EQ(changes()[4].sampleTiming, ST::recentSamples);
  EXPECT_EQ(changes()[4].since, at(9000));

  // A short pause and the next frame.
  clock_.advance(500ms);
  watchdog_.frameArrived(at(9500));
  EXPECT_EQ(states(), (std::vector<ST>{ST::beforeSamples, ST::recentSamples, ST::afterSamplesShortTimeout,
                                       ST::afterSamplesLongTimeout, ST::recentSamples, ST::afterSamplesShortTimeout,
                                       ST::recentSamples}));
}

// The frame was taken before the timeout fired but reached the capture after it.
TEST_F(SampleTimingTest, AFrameOlderThanTheStallItEndsIsRecentFromTheStallOn) {
  watchdog_.frameArrived(MediaTime::fromNanoseconds(clockNanoseconds()));
  clock_.advance(200ms);
  ASSERT_EQ(states(), (std::vector<ST>{ST::recentSamples, ST::afterSamplesShortTimeout}));
  const MediaTime stalled = changes()[1].since;
  watchdog_.frameArrived(MediaTime::fromNanoseconds(clockNanoseconds() - 1'000'000));
  ASSERT_EQ(states().size(), 3u);
  EXPECT_EQ(changes()[2].sampleTiming, ST::recentSamples);
  EXPECT_EQ(changes()[2].since, stalled);
}

TEST_F(SampleTimingTest, AConnectRestartsTheCountAndPublishesOnlyAChange) {
  watchdog_.connectBegan();
  clock_.advance(3s);
  watchdog_.connectBegan();  // still beforeSamples: stored silently, count restarted
  EXPECT_EQ(states().size(), 1u);
  clock_.advance(3s);
  EXPECT_EQ(states().size(), 1u);
  clock_.advance(500ms);
  EXPECT_EQ(states(), (std::vector<ST>{ST::beforeSamples, ST::beforeSamplesShortTimeout}));

  // A frame ends the before-states; a connect on the running stream starts them again and the
  // next frame replaces them at once.
  watchdog_.frameArrived(at(1));
  clock_.advance(100ms);
  watchdog_.connectBegan();
  watchdog_.frameArrived(at(2));
  clock_.advance(150ms);
  watchdog_.frameArrived(at(3));
  clock_.advance(150ms);
  EXPECT_EQ(states(), (std::vector<ST>{ST::beforeSamples, ST::beforeSamplesShortTimeout, ST::recentSamples,
                                       ST::beforeSamples, ST::recentSamples}));
  // After the frames, the stall is timed from the last frame, not from the connect.
  clock_.advance(50ms);
  EXPECT_EQ(states().back(), ST::afterSamplesShortTimeout);
  clock_.advance(20s);
  EXPECT_EQ(states().back(), ST::afterSamplesLongTimeout);
  EXPECT_EQ(states().size(), 7u);
}

TEST_F(SampleTimingTest, NothingIsPublishedOnceTheWatchdogIsGone) {
  int calls = 0;
  {
    Watchdog watchdog(
        clock_, ImmediateExecutor::instance(), SampleTimingTimings{}, [&](const Change&, bool) { ++calls; }, nullptr);
    watchdog.frameArrived(at(1));
  }
  clock_.advance(30s);
  EXPECT_EQ(calls, 1);
}

// Frames and timers on two threads, the clock moving in steps just over the short time-out so
// that timers wake all the time while frames arrive. An after-state may be published only once the
// short time-out has passed since the last frame that was handed over before the publication; a
// timer that woke during a frame must not publish it afterwards. Changes stay in assignment order.
TEST(SampleTimingStress, NoStaleAfterStateWhileFramesFlow) {
  ManualClock clock;
  const auto shortTimeout = SampleTimingTimings{}.afterSamplesShortTimeout;
  std::atomic<std::int64_t> lastFrameStart{0};  // clock time read before the last completed frame
  std::atomic<int> stale{0};
  std::mutex mutex;
  std::vector<ST> seen;  // guarded by mutex
  auto nanoseconds = [&] { return clock.now().time_since_epoch().count(); };
  Watchdog watchdog(
      clock, ImmediateExecutor::instance(), SampleTimingTimings{},
      [&](const Change& change, bool stateChanged) {
        if (!stateChanged) return;
        // Timers run inside advance(), so the clock stands still while this runs.
        if (change.sampleTiming == ST::afterSamplesShortTimeout &&
            nanoseconds() < lastFrameStart.load() + shortTimeout.count()) {
          ++stale;
        }
        std::lock_guard lock(mutex);
        seen.push_back(change.sampleTiming);
      },
      [](const MediaTime&) { return MediaTime::zero(); });
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> framesDone{false};
    std::thread frames([&] {
      for (int i = 0; i < 200; ++i) {
        const std::int64_t start = nanoseconds();
        watchdog.frameArrived(at(round * 1000 + i));
        lastFrameStart = start;
      }
      framesDone = true;
    });
    std::thread timers([&] {
      while (!framesDone) clock.advance(shortTimeout + std::chrono::microseconds(round % 7));
    });
    frames.join();
    timers.join();
  }
  // With the frames over, one more step is a real stall: it must still be reported.
  clock.advance(shortTimeout);
  EXPECT_EQ(stale.load(), 0);
  std::lock_guard lock(mutex);
  EXPECT_GT(std::count(seen.begin(), seen.end(), ST::afterSamplesShortTimeout), 0);
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_NE(seen[i], seen[i - 1]) << "change " << i;
}

}  // namespace
}  // namespace rimlo
