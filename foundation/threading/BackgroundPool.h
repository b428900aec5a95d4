#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/threading/Executor.h"

namespace rimlo {

// A pool that background tasks run on (the application shell owns the process's one). It keeps `minThreads` workers and
// adds one (up to `maxThreads`) whenever a task arrives while every worker is busy, so a task that waits on a deadline
// cannot starve the others.
class BackgroundPool final : public Executor {
 public:
  BackgroundPool(std::size_t minThreads, std::size_t maxThreads);
  // stop().
  ~BackgroundPool() override;
  BackgroundPool(const BackgroundPool&) = delete;
  BackgroundPool& operator=(const BackgroundPool&) = delete;

  // Queues `task`. After stop() has returned the task is dropped (with a line on standard error).
  void post(Task task) override;
  // Finishes the queued tasks (and those they post, also those posted by a task that was running
  // when the stop began), then joins every worker. Idempotent. Not from a task that the remaining
  // tasks wait for.
  void stop();
  // Waits until no task is queued or running (tasks may still be posted later); false when that
  // did not happen within `timeout`. Not from one of the pool's own tasks.
  bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t threadCount() const;

 private:
  void spawnWorkerLocked();
  void workerLoop();

  const std::size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable quiet_;     // a worker went idle with nothing queued
  std::deque<Task> tasks_;            // guarded by mutex_
  std::vector<std::thread> workers_;  // guarded by mutex_
  std::size_t idle_ = 0;              // guarded by mutex_
  std::size_t running_ = 0;           // guarded by mutex_: tasks running now
  std::thread::id stopperThread_;     // guarded by mutex_: the worker whose task called stop()
  bool stopping_ = false;             // guarded by mutex_: stop() began
  bool stopped_ = false;              // guarded by mutex_: every worker has ended
};

}  // namespace rimlo
