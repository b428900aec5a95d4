/*
 * Turns each delayed task into a one-off Qt timer, or drops it when the flow is already gone.
 */
#include "Rimlo/onboarding/steps/StepScheduler.h"

#include <QTimer>

namespace rimlo {

void TimerStepScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  if (flow_.isNull()) return;
  QTimer::singleShot(delay, flow_.data(), std::move(task));
}

}  // namespace rimlo
