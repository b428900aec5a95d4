#pragma once
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Rimlo/metrics/HttpAnalyticsTransport.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/onboarding/DeviceOnboardingObserver.h"
#include "Rimlo/onboarding/steps/StepServices.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceUpdatePayload.h"
#include "VidlaneRimlo/discovery/DiscoveryInputs.h"
#include "VidlaneRimlo/discovery/ExternalDeviceDiscovery.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/notifications/NotificationCenter.h"
#include "platform/UsbAuthorization.h"
#include "platform/virtual/VirtualCameraAccess.h"
#include "tests/support/TestKit.h"
#include "tests/support/TestSupport.h"

namespace rimlo::test {

// Counts what the steps ask of the sound; a probe's silent sound too.
class CountingSound final : public StepSound {
 public:
  void prepareToPlay() override { ++prepared; }
  void play() override { ++played; }
  int prepared = 0;
  int played = 0;
};
// Pending devices the test sets, or another source's; counts the polls, so a test knows when the
// prompt side has looked again.
class CountingUsbAuthorization final : public platform::UsbAuthorization {
 public:
  explicit CountingUsbAuthorization(platform::UsbAuthorization* source = nullptr) : source_(source) {}
  std::vector<platform::PendingUsbDevice> pendingDevices() override {
    std::vector<platform::PendingUsbDevice> pending;
    if (source_ != nullptr) {
      pending = source_->pendingDevices();
    } else {
      std::lock_guard lock(mutex_);
      pending = pending_;
    }
    ++polls;
    return pending;
  }
  void set(std::vector<platform::PendingUsbDevice> pending) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(pending);
  }
  std::atomic<int> polls{0};

 private:
  platform::UsbAuthorization* const source_;
  std::mutex mutex_;
  std::vector<platform::PendingUsbDevice> pending_;  // guarded by mutex_
};

inline platform::PendingUsbDevice pendingPhone(const std::string& name) {
  return {name, 0x12a8, "serial-" + name};
}

// Screen-capture devices the test sets.
class FakeCaptureDevices final : public ExternalCaptureDeviceList {
 public:
  std::vector<ExternalCaptureDeviceInfo> devices() const override {
    std::lock_guard lock(mutex_);
    return devices_;
  }
  void set(std::vector<ExternalCaptureDeviceInfo> devices) {
    {
      std::lock_guard lock(mutex_);
      devices_ = std::move(devices);
    }
    devicesChanged.send();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ExternalCaptureDeviceInfo> devices_;  // guarded by mutex_
};

class FakeAppleTVs final : public AppleTVRecordList {
 public:
  std::map<std::string, std::string> modelIDs() const override { return models; }
  std::map<std::string, std::string> models;
};

inline AppleMobileDevice mobileDevice(const std::string& id, bool connected, bool paired) {
  AppleMobileDevice device;
  device.uniqueID = id;
  device.deviceName = id;
  device.isConnected = connected;
  device.isPaired = paired;
  device.productType = "iPhone15,2";
  return device;
}

// Usage metrics without a server: each event is a journal line "Usage event <name>: …".
struct JournalMetrics {
  explicit JournalMetrics(UserDefaults& settings, Executor& pool, Clock& clock,
                          const AppleMobileDeviceNotificationReceiver& receiver)
      : identity(settings),
        metrics({settings, pool, clock, receiver, identity, HttpAnalyticsTransport::make()}, std::nullopt) {}
  // Waits until every event tracked so far is written.
  void drain() {
    std::promise<void> done;
    metrics.enqueue([&](AnalyticsInstance&) { done.set_value(); });
    done.get_future().wait();
  }
  SettingsUserRecordIdentity identity;
  Metrics metrics;
};

// A discovery over capture devices, mobile-device updates and Apple TVs the test sets, with what an
// observer needs beside it, all on one manual clock. Declare it before the observer.
struct ObserverRig {
  enum class Warmup { over, running };

  explicit ObserverRig(Warmup warmup = Warmup::over) {
    receiver.start(center);
    ExternalDeviceDiscovery::Environment environment;
    environment.receiver = &receiver;
    environment.captureDevices = &capture;
    environment.appleTVs = &appleTVs;
    discovery = ExternalDeviceDiscovery::make(kit.context(), environment);
    settle();
    if (warmup == Warmup::over) {
      clock.advance(std::chrono::seconds(2));
      settle();
    }
  }
  // An observer released before this still has monitors ending on the pool; they read the rig.
  ~ObserverRig() {
    kit.pool().waitUntilIdle();
    if (discovery) discovery->flushStorage();
  }

  static void settle() {
    for (int i = 0; i < 4; ++i) drainMainQueue();
  }
  // A mobile-device update as the sender posts it.
  void post(std::initializer_list<AppleMobileDevice> devices) {
    AppleMobileDeviceMap map;
    for (const auto& device : devices) map[device.uniqueID] = device;
    center.post(Notification{notificationNames::appleMobileDeviceUpdate, deviceUpdatePayload::write(map), {}});
    settle();
  }
  void setCapture(std::vector<ExternalCaptureDeviceInfo> devices) {
    capture.set(std::move(devices));
    settle();
  }

  DeviceOnboardingObserver::Environment environment(const AppleMobileDeviceNotificationReceiver* other = nullptr) {
    return {*discovery, other != nullptr ? *other : receiver, prompts, *camera, metrics.metrics, kit.pool(), clock, {}};
  }
  std::shared_ptr<DeviceOnboardingObserver> makeObserver(const AppleMobileDeviceNotificationReceiver* other = nullptr) {
    return DeviceOnboardingObserver::make(environment(other));
  }

  // Lets the prompt side poll once more and its publication reach the main thread. `asleep` is how
  // many monitors sleep on the clock between polls (the device side too during its warm-up).
  bool poll(std::size_t asleep = 1) {
    const int before = prompts.polls.load();
    clock.advance(std::chrono::milliseconds(300));
    const bool polled = eventually([&] { return prompts.polls.load() > before && clock.sleepers() == asleep; });
    settle();
    return polled;
  }

  ManualClock clock;
  TestKit kit{clock};
  NotificationCenter center;
  AppleMobileDeviceNotificationReceiver receiver;
  FakeCaptureDevices capture;
  FakeAppleTVs appleTVs;
  CountingUsbAuthorization prompts;
  std::shared_ptr<platform::VirtualCameraAccess> camera = std::make_shared<platform::VirtualCameraAccess>();
  JournalMetrics metrics{kit.settings(), kit.pool(), clock, receiver};
  std::shared_ptr<ExternalDeviceDiscovery> discovery;
};

// The identifiers of `devices`, in order.
inline std::vector<std::string> idsOf(const std::vector<ExternalDeviceRef>& devices) {
  std::vector<std::string> ids;
  for (const auto& device : devices) ids.push_back(device->id());
  return ids;
}

}  // namespace rimlo::test
