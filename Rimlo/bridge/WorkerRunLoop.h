#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "foundation/threading/Executor.h"

namespace rimlo {

// A run loop for a thread of its own: run() executes posted tasks one at a time, in posting
// order, on the thread that called it, until stop(). Tasks posted after stop() are dropped.
class WorkerRunLoop final : public Executor {
 public:
  // Any thread.
  void post(Task task) override;
  // Runs until stop(); call once, from the loop's own thread.
  void run();
  // Ends run() after the task that is running; the tasks not yet started are dropped. Any thread.
  void stop();
  // True on the thread inside run().
  bool isCurrent() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;      // guarded by mutex_
  bool stopped_ = false;        // guarded by mutex_
  std::thread::id loopThread_;  // guarded by mutex_
};

}  // namespace rimlo
