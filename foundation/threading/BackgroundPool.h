#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/threading/Executor.h"

namespace rimlo {

// The shared pool that background tasks run on. It keeps `minThreads` workers and adds one
// (up to `maxThreads`) whenever a task arrives while every worker is busy, so a task that
// waits on a deadline cannot starve the others.
class BackgroundPool final : public Executor {
 public:
  BackgroundPool(std::size_t minThreads, std::size_t maxThreads);
  // Finishes the queued tasks, then joins every worker.
  ~BackgroundPool() override;
  BackgroundPool(const BackgroundPool&) = delete;
  BackgroundPool& operator=(const BackgroundPool&) = delete;

  // The process-wide pool; made on first use and never destroyed.
  static BackgroundPool& shared();

  void post(Task task) override;
  std::size_t threadCount() const;

 private:
  void spawnWorkerLocked();
  void workerLoop();

  const std::size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;            // guarded by mutex_
  std::vector<std::thread> workers_;  // guarded by mutex_
  std::size_t idle_ = 0;              // guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
};

}  // namespace rimlo
