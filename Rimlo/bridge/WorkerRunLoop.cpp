#include "Rimlo/bridge/WorkerRunLoop.h"

namespace rimlo {

void WorkerRunLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerRunLoop::run() {
  std::unique_lock lock(mutex_);
  loopThread_ = std::this_thread::get_id();
  for (;;) {
    wake_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
    if (stopped_) break;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // released outside the lock: a task's captures may post again
    lock.lock();
  }
  std::deque<Task> dropped;
  dropped.swap(tasks_);
  loopThread_ = {};
  lock.unlock();
}

void WorkerRunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

bool WorkerRunLoop::isCurrent() const {
  std::lock_guard lock(mutex_);
  return loopThread_ == std::this_thread::get_id();
}

}  // namespace rimlo
