/*
 * Checks a bounded buffer that stands between producers and a writer input: order, dropping when
 * full, the end marker, the statistics and the wait for an empty buffer. Appends and markers are
 * only queued by the calling test and take effect when it runs the pool, and the flush wait moves
 * on when it advances the manual clock. The append handler records what reached the input, while
 * the captured log shows what the buffer decided. A step that blocks on the buffer's queue has to
 * start on a second thread while the test thread runs the pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "VidlaneRimlo/recording/AVAssetWriterInputBuffer.h"
#include "foundation/logging/LogRouter.h"
#include "tests/VidlaneRimlo/recording/FakeAssetWriter.h"
#include "tests/support/ManualExecutor.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using Buffer = AVAssetWriterInputBuffer<std::string>;
using Strings = std::vector<std::string>;

// A buffer of strings before a fake input, its queue and timers on a pool the test runs by hand.
// Items starting with "x" are refused by the append handler.
struct Harness {
  // The readiness is set before the buffer exists, so the starting state is not a report to it and
  // leaves no line in the log.
  explicit Harness(std::ptrdiff_t capacity, bool ready) {
    input->setReady(ready);
    buffer = Buffer::make(
        "Test_video", capacity, input,
        [this](const std::string& item) {
          // The hook runs first and outside the mutex, so a test can change the input's readiness
          // from inside an append. A refused item returns before it is recorded. front() needs at
          // least one character, so appended strings must not be empty.
          if (onAppend) onAppend(item);
          if (item.front() == 'x') return false;
          std::lock_guard lock(mutex);
          written.push_back(item);
          return true;
        },
        pool, clock);
  }
  // A readiness report from the input's own thread; the pool runs while it waits on the queue.
  void report(bool ready) {
    // setReady() returns once the buffer's queue has dealt with the report, and that queue runs on
    // this pool. Called directly on the test thread it would wait for work that nobody runs.
    std::atomic<bool> done{false};
    std::thread reporter([&] {
      input->setReady(ready);
      done = true;
    });
    while (!done.load()) {
      pool.runAll();
      std::this_thread::yield();
    }
    reporter.join();
    // Work may have been queued after the loop's last pass, so the pool runs once more before the
    // test looks at results.
    pool.runAll();
  }
  Strings writtenItems() {
    std::lock_guard lock(mutex);
    return written;
  }

  // Members are destroyed in reverse order, so the log, pool and clock, declared above the buffer,
  // outlive it.
  LogCapture log;
  test::ManualExecutor pool;
  ManualClock clock;
  std::shared_ptr<test::FakeAssetWriterInput> input = std::make_shared<test::FakeAssetWriterInput>();
  std::shared_ptr<Buffer> buffer;
  std::function<void(const std::string&)> onAppend;
  std::mutex mutex;
  Strings written;
};

// Each row gets a fresh harness, plays its steps in order and is then compared with what was
// written, marked, left and logged.
TEST(AVAssetWriterInputBuffer, KeepsOrderWritesWhenReadyAndDropsTheOldestWhenFull) {
  struct Step {
    enum class Kind { append, marker, ready, notReady } kind;
    std::string item;
  };
  using K = Step::Kind;
  struct Row {
    const char* name;
    std::ptrdiff_t capacity;
    bool readyAtStart;
    std::vector<Step> steps;
    Strings written;
    int markedFinished;
    // Items and markers still in the buffer at the end: "a" with a marker behind it gives 2.
    std::ptrdiff_t left;
    std::map<std::string, std::size_t> lines;  // text in the log, and how often
  };
  std::vector<Step> frames151;
  // One frame more than the capacity of 150: "1" is dropped when "151" arrives, and "2" to "151"
  // stay.
  for (int n = 1; n <= 151; ++n) frames151.push_back({K::append, std::to_string(n)});
  const Row rows[] = {
      {"a video buffer whose input is not ready keeps the last 150 of 151 frames",
       150,
       false,
       frames151,
       {},
       0,
       150,
       {{"[Test_video] Buffer full, dropping oldest frame.", 1}}},
      {"a ready input takes each item at once",
       150,
       true,
       {{K::append, "a"}, {K::append, "b"}},
       {"a", "b"},
       0,
       0,
       {{"NOT ready", 0}, {"Buffer full", 0}}},
      {"a refused item is logged and dropped, the next ones written",
       150,
       true,
       {{K::append, "a"}, {K::append, "xb"}, {K::append, "c"}},
       {"a", "c"},
       0,
       0,
       {{"[Test_video] Failed to append item: xb", 1}}},
      {"a marker at the head is processed although the input is not ready",
       150,
       false,
       {{K::marker, ""}},
       {},
       1,
       0,
       {{"[Test_video] Marking assetWriterInput as finished.", 1},
        {"[Test_video] Marked assetWriterInput as finished. Dropping the remaining 0 buffered items.", 1},
        {"[Test_video] Appending input finished marker to buffer.", 1},
        {"[Test_video] Appended input finished marker to buffer.", 1}}},
      {"a marker behind unwritten items waits for them",
       150,
       false,
       {{K::append, "a"}, {K::marker, ""}},
       {},
       0,
       2,
       {{"Marking assetWriterInput", 0}}},
      {"...and follows them once the input is ready",
       150,
       false,
       {{K::append, "a"}, {K::marker, ""}, {K::ready, ""}},
       {"a"},
       1,
       0,
       {{"[Test_video] Flushing buffer, AssetWriterInput became ready for more data. 2 items in buffer.", 1},
        {"[Test_video] Flushed buffer, AssetWriterInput became ready for more data. 0 items remaining in buffer.", 1}}},
      {"items behind the marker are dropped, not written",
       150,
       false,
       {{K::append, "a"}, {K::append, "b"}, {K::marker, ""}, {K::append, "c"}, {K::append, "d"}, {K::ready, ""}},
       {"a", "b"},
       1,
       0,
       {{"[Test_video] Marked assetWriterInput as finished. Dropping the remaining 2 buffered items.", 1}}},
      {"an item after the marker was handled is dropped, never handed to the finished input",
       150,
       true,
       {{K::marker, ""}, {K::append, "a"}},
       {},
       1,
       0,
       {{"Failed to append", 0}}},
      {"a report of no readiness only logs",
       150,
       true,
       {{K::notReady, ""}, {K::append, "a"}},
       {},
       0,
       1,
       {{"[Test_video] AssetWriterInput NOT ready for more data.", 1}}},
      {"an empty buffer's flush writes nothing",
       150,
       false,
       {{K::ready, ""}},
       {},
       0,
       0,
       {{"[Test_video] Flushed buffer, AssetWriterInput became ready for more data. 0 items remaining in buffer.", 1},
        {"Failed to append", 0}}},
      {"the marker appended to a full ring drops the oldest",
       2,
       false,
       {{K::append, "a"}, {K::append, "b"}, {K::marker, ""}, {K::ready, ""}},
       {"b"},
       1,
       0,
       {{"[Test_video] Buffer full, dropping oldest frame.", 1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness harness(row.capacity, row.readyAtStart);
    // Counts markers as well as items, because both take a place in the ring.
    std::size_t appended = 0;
    for (const auto& step : row.steps) {
      switch (step.kind) {
        case K::append:
          harness.buffer->append(step.item);
          ++appended;
          break;
        case K::marker:
          harness.buffer->appendFinishedMarker();
          ++appended;
          break;
        case K::ready:
          // The queued appends must run before the report. Otherwise they could meet an input that
          // is already ready and be written one at a time, and the flush would not log the 2 items
          // that a row expects.
          harness.pool.runAll();
          harness.report(true);
          break;
        case K::notReady:
          harness.report(false);
          break;
      }
    }
    harness.pool.runAll();
    EXPECT_EQ(harness.writtenItems(), row.written);
    EXPECT_EQ(harness.input->markedFinished.load(), row.markedFinished);
    EXPECT_EQ(harness.buffer->count(), row.left);
    EXPECT_EQ(harness.buffer->pendingCount(), row.left);
    for (const auto& [text, times] : row.lines) EXPECT_EQ(harness.log.count(text), times) << text;
    // Whatever was handed in ends in exactly one place. For a, b, marker, c, d and then a ready
    // input, 2 written, 2 dropped behind the marker, 1 marker handled and 0 left make 5. For the
    // 151 frames it is 1 dropped as oldest and 150 left.
    const auto counted = harness.buffer->statistics();
    EXPECT_EQ(static_cast<std::size_t>(counted.written + counted.refused + counted.droppedOldest +
                                       counted.droppedBehindMarker + row.markedFinished + row.left),
              appended);
  }
}

// With room for 3, "4" pushes out "1" and "5" pushes out "2". The peak stays at 3, as the ring
// never holds more than its capacity.
TEST(AVAssetWriterInputBuffer, TheOldestFramesAreTheOnesDropped) {
  Harness harness(3, false);
  for (const char* item : {"1", "2", "3", "4", "5"}) harness.buffer->append(item);
  harness.pool.runAll();
  harness.report(true);
  EXPECT_EQ(harness.writtenItems(), (Strings{"3", "4", "5"}));
  EXPECT_EQ(harness.log.count("Buffer full, dropping oldest frame."), 2u);
  EXPECT_EQ(harness.buffer->statistics().droppedOldest, 2);
  EXPECT_EQ(harness.buffer->statistics().peakCount, 3);
}

TEST(AVAssetWriterInputBuffer, ThePeakCountsTheItemsThatWaitedForTheInput) {
  Harness harness(150, false);
  for (const char* item : {"a", "b", "c"}) harness.buffer->append(item);
  harness.pool.runAll();
  EXPECT_EQ(harness.buffer->statistics().peakCount, 3);
  // The encoder takes one picture, then waits again; its report of readiness has not come yet
  // when the next item arrives: the input takes the oldest before the new one joins.
  harness.onAppend = [&](const std::string&) { harness.input->setReady(false); };
  // The input is ready but sends no report, so a, b and c stay until the next append looks at the
  // readiness itself.
  harness.input->setReadyUnannounced(true);
  // "a" goes to the input, whose hook then stops it, and "d" joins b and c: 3 again. Had "d"
  // joined before "a" left, the peak would be 4.
  harness.buffer->append("d");
  harness.pool.runAll();
  EXPECT_EQ(harness.writtenItems(), (Strings{"a"}));
  EXPECT_EQ(harness.buffer->count(), 3);
  EXPECT_EQ(harness.buffer->statistics().peakCount, 3);
  // The end marker behind them is no item.
  harness.buffer->appendFinishedMarker();
  harness.pool.runAll();
  EXPECT_EQ(harness.buffer->count(), 4);
  EXPECT_EQ(harness.buffer->statistics().peakCount, 3);
  // With the hook still in place the input would stop after each item, and the report below would
  // write "b" alone.
  harness.onAppend = nullptr;
  harness.report(true);
  EXPECT_EQ(harness.writtenItems(), (Strings{"a", "b", "c", "d"}));
  EXPECT_EQ(harness.input->markedFinished.load(), 1);
}

TEST(AVAssetWriterInputBuffer, AReportOnItsOwnQueueFlushesInPlace) {
  Harness harness(150, true);
  // The input stops and restarts inside its own append, as an encoder that hands a picture on
  // does: the report arrives on the buffer's queue, in the middle of a flush.
  harness.onAppend = [&](const std::string& item) {
    // The hook runs before the handler records "b", so anything written from inside this report
    // would land ahead of it. The expected order a, b, c rules that out.
    if (item == "b") {
      harness.input->setReady(false);
      harness.input->setReady(true);
    }
  };
  // The same stop and restart while the input is being marked finished must not lead to a second
  // marking.
  harness.input->onMarkAsFinished = [&] {
    harness.input->setReady(false);
    harness.input->setReady(true);
  };
  for (const char* item : {"a", "b", "c"}) harness.buffer->append(item);
  harness.buffer->appendFinishedMarker();
  harness.pool.runAll();
  EXPECT_EQ(harness.writtenItems(), (Strings{"a", "b", "c"}));
  EXPECT_EQ(harness.input->markedFinished.load(), 1);
  EXPECT_EQ(harness.buffer->count(), 0);
  // Two reports of readiness, each with its two lines, and nothing written twice.
  EXPECT_EQ(harness.log.count("became ready for more data"), 4u);
  // One stop came from the append of "b" and one from the marking.
  EXPECT_EQ(harness.log.count("[Test_video] AssetWriterInput NOT ready for more data."), 2u);
}

// The wait logs how many items remain, looks again every 100 ms of the manual clock, and ends with
// success, cancellation or the input's error. Each block has its own harness, so log counts start
// from zero.
TEST(AVAssetWriterInputBuffer, TheFlushWaitPollsUntilEmptyCancelledOrTheInputFails) {
  {
    SCOPED_TRACE("empty at once");
    Harness harness(150, true);
    auto wait = harness.buffer->waitForCompleteFlush();
    // With nothing to wait for, the future is complete without a pool run or a timer.
    EXPECT_TRUE(wait.isReady());
    EXPECT_NO_THROW(wait.get());
    EXPECT_EQ(harness.log.count("[Test_video] Complete buffer is flushed."), 1u);
  }
  {
    SCOPED_TRACE("emptied by a later flush");
    Harness harness(150, false);
    harness.buffer->append("a");
    auto wait = harness.buffer->waitForCompleteFlush();
    // The pool has not run yet, so the wait also counts an item that is accepted but not yet
    // processed.
    EXPECT_EQ(harness.log.count("Waiting for the complete buffer to be flushed, 1 items remaining."), 1u);
    harness.pool.runAll();
    harness.report(true);
    // The report has emptied the buffer by now, but the wait notices it only when its timer fires.
    harness.clock.advance(100ms);
    harness.pool.runAll();
    ASSERT_TRUE(wait.isReady());
    EXPECT_NO_THROW(wait.get());
  }
  {
    SCOPED_TRACE("never ready, cancelled");
    Harness harness(150, false);
    harness.buffer->append("a");
    harness.pool.runAll();
    auto wait = harness.buffer->waitForCompleteFlush();
    // At 99 ms no new line may have come; the next millisecond brings it. One line at the start
    // and one after each of three intervals make 4.
    for (int i = 0; i < 3; ++i) {
      harness.clock.advance(99ms);
      harness.pool.runAll();
      EXPECT_EQ(harness.log.count("Waiting for the complete buffer"), static_cast<std::size_t>(i + 1));
      harness.clock.advance(1ms);
      harness.pool.runAll();
    }
    EXPECT_EQ(harness.log.count("Waiting for the complete buffer to be flushed, 1 items remaining."), 4u);
    EXPECT_FALSE(wait.isReady());
    // Cancelling completes the future without a pool run and also takes the pending timer away.
    wait.cancel();
    ASSERT_TRUE(wait.isReady());
    EXPECT_THROW(wait.get(), CancelledError);
    EXPECT_EQ(harness.buffer->count(), 1);  // the buffer is as it was
    EXPECT_EQ(harness.clock.pendingTimers(), 0u);
  }
  {
    SCOPED_TRACE("the writer fails while the wait polls");
    Harness harness(150, false);
    harness.buffer->append("a");
    harness.pool.runAll();
    auto wait = harness.buffer->waitForCompleteFlush();
    // The failure is set between two polls, so it surfaces at the next one, after 100 ms.
    harness.input->setFailure(std::make_exception_ptr(std::runtime_error("No space left on device")));
    harness.clock.advance(100ms);
    harness.pool.runAll();
    ASSERT_TRUE(wait.isReady());
    try {
      wait.get();
      ADD_FAILURE() << "the wait ended without the writer's error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "No space left on device");
    }
    EXPECT_EQ(harness.log.count("[Test_video] AssetWriterInput takes nothing more, giving up on 1 items."), 1u);
  }
}

TEST(AVAssetWriterInputBuffer, WorkScheduledForAReleasedBufferDoesNothing) {
  Harness harness(150, true);
  harness.buffer->append("a");
  harness.buffer->appendFinishedMarker();
  // The weak pointer expires as soon as the last owner is gone, before the destructor has
  // finished. Running the pool only after that makes sure the two queued steps find no buffer; run
  // earlier, they would write "a" and mark the input.
  const std::weak_ptr<Buffer> watch = harness.buffer;
  // Released on another thread: the queue's end waits for its drain, which this thread runs.
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    harness.buffer.reset();
    released = true;
  });
  while (!watch.expired()) std::this_thread::yield();
  while (!released.load()) {
    harness.pool.runAll();
    std::this_thread::yield();
  }
  releaser.join();
  harness.pool.runAll();
  // These reports can come straight from the test thread, because no buffer is connected any more
  // that could make them wait.
  harness.input->setReady(false);
  harness.input->setReady(true);
  EXPECT_TRUE(harness.writtenItems().empty());
  EXPECT_EQ(harness.input->markedFinished.load(), 0);
  EXPECT_EQ(harness.input->readinessChanged.connectionCount(), 0u);
}

}  // namespace
}  // namespace rimlo
