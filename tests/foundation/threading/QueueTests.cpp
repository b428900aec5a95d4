#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/threading/BackgroundPool.h"
#include "foundation/threading/MainQueue.h"
#include "foundation/threading/SerialQueue.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

// Each posting thread's own items must arrive in the order that thread posted them.
template <class Queue>
void expectPerThreadFifo(Queue& queue, const std::function<bool(int)>& waitForCount) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::mutex mutex;
  std::map<int, std::vector<int>> seen;
  std::atomic<int> total{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue.post([&, t, i] {
          std::lock_guard lock(mutex);
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(waitForCount(kThreads * kPerThread)) << total.load();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i);
  }
  (void)total;
}

TEST(MainQueue, RunsPostsFromSeveralThreadsInPerThreadOrderOnTheMainThread) {
  std::atomic<bool> offMain{false};
  std::atomic<int> count{0};
  MainQueue::main().post([&] { offMain = !MainQueue::isCurrent(); });
  expectPerThreadFifo(MainQueue::main(), [&](int n) {
    MainQueue::main().post([&, n] { count = n; });
    return test::eventually([&] { return count.load() == n; });
  });
  EXPECT_FALSE(offMain.load());
}

TEST(SerialQueue, RunsOneTaskAtATimeInPostingOrder) {
  BackgroundPool pool(2, 8);
  SerialQueue queue("test.serial", pool);
  std::atomic<int> running{0};
  std::atomic<int> overlap{0};
  for (int i = 0; i < 200; ++i) {
    queue.post([&] {
      if (running.fetch_add(1) != 0) ++overlap;
      std::this_thread::yield();
      running.fetch_sub(1);
    });
  }
  expectPerThreadFifo(queue, [&](int) {
    queue.sync([] {});
    return true;
  });
  EXPECT_EQ(overlap.load(), 0);
}

TEST(SerialQueue, KnowsWhenItIsCurrent) {
  BackgroundPool pool(2, 8);
  SerialQueue queue("test.current", pool);
  bool inside = false;
  queue.sync([&] { inside = queue.isCurrent(); });
  EXPECT_TRUE(inside);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(BackgroundPool, GrowsWhenEveryWorkerIsBlocked) {
  BackgroundPool pool(1, 8);
  std::mutex mutex;
  std::condition_variable release;
  bool go = false;
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    pool.post([&] {
      ++started;
      std::unique_lock lock(mutex);
      release.wait(lock, [&] { return go; });
    });
  }
  // All four must be running at once, which a pool of one fixed worker could not do.
  for (int spin = 0; spin < 2000 && started.load() < 4; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(started.load(), 4);
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  release.notify_all();
}

}  // namespace
}  // namespace rimlo

namespace rimlo {
namespace {

// stop() finishes what was queued (and what those tasks post), joins, and drops later posts.
TEST(BackgroundPool, StopFinishesQueuedWorkThenDropsLaterPosts) {
  BackgroundPool pool(2, 4);
  std::atomic<int> ran{0};
  std::atomic<bool> release{false};
  pool.post([&] {
    while (!release) std::this_thread::yield();
    ++ran;
    pool.post([&] { ++ran; });  // posted while the pool stops: still run
  });
  for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });
  std::thread stopper([&] { pool.stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  stopper.join();
  EXPECT_EQ(ran.load(), 12);
  pool.post([&] { ++ran; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran.load(), 12) << "a task posted after stop() must not run";
  EXPECT_EQ(pool.threadCount(), 0u);
}

// A task still running when the stop begins may post work and wait for it: the idle workers stay
// until it has ended, instead of leaving it waiting for a worker that is gone.
TEST(BackgroundPool, StopWaitsForWorkPostedByATaskThatWasRunning) {
  BackgroundPool pool(2, 4);
  std::promise<void> release;
  std::atomic<bool> postedWorkRan{false};
  pool.post([&] {
    release.get_future().wait();
    std::promise<void> done;
    pool.post([&] { done.set_value(); });
    postedWorkRan = done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  });
  ASSERT_TRUE(pool.waitUntilIdle(std::chrono::milliseconds(1)) == false);
  std::thread stopper([&] { pool.stop(); });
  // The stop has begun once the pool gave up its workers.
  ASSERT_TRUE(test::eventually([&] { return pool.threadCount() == 0; }, std::chrono::seconds(10)));
  release.set_value();
  stopper.join();
  EXPECT_TRUE(postedWorkRan);
}

TEST(BackgroundPool, StopFromATaskEndsTheOtherWorkers) {
  auto pool = std::make_unique<BackgroundPool>(3, 4);
  std::promise<void> stopped;
  pool->post([&] {
    pool->stop();
    stopped.set_value();
  });
  EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(BackgroundPool, WaitUntilIdleReturnsOnceNothingRunsOrWaits) {
  BackgroundPool pool(2, 4);
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  pool.post([&] {
    while (!release) std::this_thread::yield();
    finished = true;
  });
  EXPECT_FALSE(pool.waitUntilIdle(std::chrono::milliseconds(30)));
  release = true;
  EXPECT_TRUE(pool.waitUntilIdle(std::chrono::seconds(5)));
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace rimlo
