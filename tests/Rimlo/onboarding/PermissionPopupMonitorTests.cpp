/*
 * Drives an onboarding observer by hand on the rig's manual clock and checks what its polling for
 * prompts and camera permission publishes, logs and sends as usage events. A test sets the fake
 * prompts or camera, then calls rig.poll(), which advances 300 ms, waits for the new poll and
 * drains the main queue, so the observer can be read right after. The log capture is created
 * before the observer, so lines from its start count too.
 */
#include <gtest/gtest.h>

#include "Rimlo/onboarding/DeviceOnboardingObserver.h"
#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using Status = platform::CameraAuthorizationStatus;
using test::ObserverRig;
using test::pendingPhone;

constexpr const char* kPromptLine = "Permission popup state:";
// JournalMetrics writes this line through the metrics queue, so count it after drain().
constexpr const char* kGranted = "Usage event Permissions Granted";

// An observer whose device side has handled its first list (a device is known, so no warm-up) and
// whose prompt side has polled once and sleeps; `changes` counts its changes from then on.
struct Watched {
  explicit Watched(ObserverRig& rig) : observer(rig.makeObserver()) {
    test::eventually([&] { return !observer->allDevices().empty() && rig.clock.sleepers() == 1; });
    // Delivers what start-up left on the main queue before the slot is connected; otherwise a late
    // publication could be counted in `changes`.
    ObserverRig::settle();
    // The slot keeps this object's address, so a Watched must not be copied or moved.
    QObject::connect(observer.get(), &DeviceOnboardingObserver::changed, [this] { ++changes; });
  }
  std::shared_ptr<DeviceOnboardingObserver> observer;
  int changes = 0;
};

struct PromptRig : ObserverRig {
  // The one known device ends the observer's warm-up, leaving the prompt side as the one sleeper
  // that poll() expects by default.
  PromptRig() { setCapture({{"phone", "phone", false, false}}); }
};

TEST(PermissionPopupMonitor, PublishesPromptsWhenTheyChangeAndNothingOtherwise) {
  PromptRig rig;
  LogCapture log;
  Watched watched(rig);
  ASSERT_TRUE(rig.poll());
  ASSERT_TRUE(rig.poll());
  EXPECT_EQ(log.count(kPromptLine), 0u) << "no prompt and the same permission: nothing to say";
  EXPECT_EQ(watched.changes, 0);

  rig.prompts.set({pendingPhone("1-2"), pendingPhone("1-1")});
  ASSERT_TRUE(rig.poll());
  EXPECT_TRUE(log.contains("Permission popup state: 2 visible."));
  EXPECT_TRUE(log.contains("Camera authorization state: authorized"));
  EXPECT_EQ(watched.observer->permissionPrompts(),
            (std::vector<platform::PendingUsbDevice>{pendingPhone("1-2"), pendingPhone("1-1")}));
  EXPECT_EQ(watched.changes, 1) << "both fields in one change";

  // The same two prompts are still pending, so the count stays at the one line from the poll
  // before.
  ASSERT_TRUE(rig.poll());
  EXPECT_EQ(log.count(kPromptLine), 1u);

  rig.prompts.set({});
  ASSERT_TRUE(rig.poll());
  EXPECT_TRUE(log.contains("Permission popup state: 0 visible."));
  EXPECT_TRUE(watched.observer->permissionPrompts().empty());
  EXPECT_EQ(watched.changes, 2);
}

TEST(PermissionPopupMonitor, OnlyATurnToAuthorizedWhileOpenSendsPermissionsGranted) {
  struct Case {
    const char* what;
    Status atStart;
    Status later;
    std::size_t events;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"not determined, then authorized", Status::notDetermined, Status::authorized, 1,
       "Camera authorization state: authorized"},
      {"authorized from the start", Status::authorized, Status::authorized, 0, nullptr},
      {"denied, then a raw value of its own", Status::denied, static_cast<Status>(7), 0,
       "Camera authorization state: unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PromptRig rig;
    // Set before the observer exists, so that this status is its starting point and not a change.
    rig.camera->setStatus(c.atStart);
    LogCapture log;
    Watched watched(rig);
    EXPECT_EQ(watched.observer->cameraAuthorizationStatus(), c.atStart);
    rig.camera->setStatus(c.later);
    ASSERT_TRUE(rig.poll());
    // The second poll sees the same status again; the counts below show that a turn is reported
    // once.
    ASSERT_TRUE(rig.poll());
    rig.metrics.drain();
    EXPECT_EQ(log.count(kGranted), c.events);
    EXPECT_EQ(watched.observer->cameraAuthorizationStatus(), c.later);
    if (c.logged != nullptr) {
      EXPECT_EQ(log.count(c.logged), 1u);
      EXPECT_TRUE(log.contains("Permission popup state: 0 visible.")) << "both are logged in a changed poll";
      EXPECT_EQ(watched.changes, 1);
    } else {
      EXPECT_EQ(log.count(kPromptLine), 0u);
    }
  }
}

TEST(PermissionPopupMonitor, ReleaseDuringTheSleepStopsWithoutAnError) {
  PromptRig rig;
  LogCapture log;
  {
    Watched watched(rig);
    rig.prompts.set({pendingPhone("1-1")});
    // Released while its publication may still wait on the main queue: it is dropped unread.
    const int before = rig.prompts.polls.load();
    // rig.poll() would not do here: it ends by draining the main queue, which would deliver the
    // publication before the release.
    rig.clock.advance(300ms);
    ASSERT_TRUE(test::eventually([&] { return rig.prompts.polls.load() > before; }, 5s));
  }
  // The monitor ends on the pool after the observer is gone, so its last line has to be waited
  // for.
  ASSERT_TRUE(test::eventually([&] { return log.contains("Permission popup monitor stopped."); }));
  ObserverRig::settle();
  for (const auto& entry : log.entries()) EXPECT_LT(entry.level, LogLevel::error) << entry.message;
}

}  // namespace
}  // namespace rimlo
