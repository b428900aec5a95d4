#pragma once
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

namespace rimlo {

// Where the onboarding steps' delayed work runs (a help link's fade-in, a completed step's move on).
// The flow owns one, bound to its widget, so nothing it runs outlives the flow; a task reaches its
// step only through a guard of its own. Main thread only.
class StepScheduler {
 public:
  virtual ~StepScheduler() = default;
  // Runs `task` on the main thread once `delay` has passed, unless the scheduler's owner is gone by
  // then. Tasks due at the same time run in the order they were scheduled.
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// Qt timers with `flow` as their context: a task due after the flow widget is gone never runs.
class TimerStepScheduler final : public StepScheduler {
 public:
  explicit TimerStepScheduler(QObject* flow) : flow_(flow) {}
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  QPointer<QObject> flow_;
};

}  // namespace rimlo
