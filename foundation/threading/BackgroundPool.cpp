#include "foundation/threading/BackgroundPool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace rimlo {

namespace {
// The pool whose worker this thread is, if any.
thread_local const BackgroundPool* currentPool = nullptr;
}  // namespace

BackgroundPool::BackgroundPool(std::size_t minThreads, std::size_t maxThreads)
    : maxThreads_(std::max<std::size_t>(maxThreads, 1)) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < std::min(minThreads, maxThreads_); ++i) {
    spawnWorkerLocked();
  }
}

BackgroundPool::~BackgroundPool() {
  stop();
}

void BackgroundPool::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    workers.swap(workers_);
    // Stopped from one of its own tasks: the others must not wait for that task to end.
    if (currentPool == this) {
      --running_;
      stopperThread_ = std::this_thread::get_id();
    }
  }
  wake_.notify_all();
  for (auto& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // stopped from one of its own tasks: that worker ends when the task returns
    } else {
      worker.join();
    }
  }
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (!tasks_.empty()) {
    std::fprintf(stderr, "BackgroundPool: %zu tasks posted after the pool stopped were dropped\n", tasks_.size());
    tasks_.clear();
  }
}

void BackgroundPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      std::fprintf(stderr, "BackgroundPool: a task posted after the pool stopped was dropped\n");
      return;
    }
    tasks_.push_back(std::move(task));
    // While stopping, the workers still running take what their tasks post; no new one starts.
    if (!stopping_ && idle_ < tasks_.size() && workers_.size() < maxThreads_) {
      spawnWorkerLocked();
    }
  }
  wake_.notify_one();
}

bool BackgroundPool::waitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return quiet_.wait_for(lock, timeout, [this] { return tasks_.empty() && idle_ == workers_.size(); });
}

std::size_t BackgroundPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void BackgroundPool::spawnWorkerLocked() {
  workers_.emplace_back([this] { workerLoop(); });
}

void BackgroundPool::workerLoop() {
  currentPool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    if (tasks_.empty()) quiet_.notify_all();
    // While stopping, a worker leaves only once nothing is queued and no task still runs: a running
    // task may yet post work and wait for it.
    wake_.wait(lock, [this] { return !tasks_.empty() || (stopping_ && running_ == 0); });
    --idle_;
    if (tasks_.empty()) {
      return;  // stopping, and nothing left to run or to come
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "BackgroundPool: task threw: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "BackgroundPool: task threw\n");
    }
    task = nullptr;  // release captures outside the lock
    lock.lock();
    if (stopperThread_ == std::this_thread::get_id()) {
      stopperThread_ = {};  // stop() already stopped counting this task
    } else {
      --running_;
    }
    if (stopping_ && running_ == 0) wake_.notify_all();
  }
}

}  // namespace rimlo
