#pragma once
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Rimlo/onboarding/steps/StepScheduler.h"
#include "Rimlo/onboarding/steps/StepServices.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "platform/virtual/VirtualCameraAccess.h"
#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"

namespace rimlo::test {

// A scheduler on a time of its own: advance() runs what falls due, in due order (ties in the order
// they were scheduled), also what those tasks schedule within the advance.
class ManualStepScheduler final : public StepScheduler {
 public:
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
    tasks_.emplace(std::make_pair(now_ + delay, next_++), std::move(task));
  }
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (!tasks_.empty() && tasks_.begin()->first.first <= until) {
      auto due = tasks_.begin();
      now_ = due->first.first;
      auto task = std::move(due->second);
      tasks_.erase(due);
      task();
    }
    now_ = until;
  }
  std::size_t waiting() const { return tasks_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  long next_ = 0;
  std::map<std::pair<std::chrono::milliseconds, long>, std::function<void()>> tasks_;
};

inline const Bundle& testBundle() {
  static const Bundle bundle(
      {{"CFBundleName", "Rimlo"}, {"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "1"}},
      std::string("com.kestova.Rimlo-direct"));
  return bundle;
}

// The services of a step under test: a manual scheduler, a counting sound, metrics writing journal
// lines, scripted desktop services behind the links, a simulated camera permission that only counts
// requests, and the kit's settings.
struct StepRig {
  StepRig() {
    // The pictures and symbols the steps draw.
    setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
    camera->leaveRequestsUnanswered();
  }

  // Waits until every usage event tracked so far is written to the journal.
  void drainMetrics() { metrics.drain(); }

  ManualClock clock;
  TestKit kit{clock};
  AppleMobileDeviceNotificationReceiver receiver;
  JournalMetrics metrics{kit.settings(), kit.pool(), clock, receiver};
  ScriptedDesktopServices desktop;
  SupportLinks links{kit.settings(), testBundle(), desktop};
  std::shared_ptr<platform::VirtualCameraAccess> camera = std::make_shared<platform::VirtualCameraAccess>();
  ManualStepScheduler scheduler;
  CountingSound sound;
  StepServices services{scheduler, sound, metrics.metrics, links, desktop, *camera, kit.settings(), receiver};
};

// A device record of the kit with the model of `modelID` (none: without a model).
inline ExternalDeviceRef deviceOf(const char* modelID, const std::string& id = "device-1") {
  std::optional<DeviceModel> model;
  if (modelID != nullptr) model = DeviceModel::fromID(modelID);
  return std::make_shared<ExternalDevice>(id, "Test Phone", model, DeviceAvailability::available);
}

}  // namespace rimlo::test
