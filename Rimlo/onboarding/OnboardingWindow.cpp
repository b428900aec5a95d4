#include "Rimlo/onboarding/OnboardingWindow.h"

#include <QPointer>
#include <QUuid>
#include <vector>

#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/windows/DeviceWindowOpener.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/ObserveOnMain.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/OnboardingWindow");
  return instance;
}

// What one open window holds: its token, the device it waits for (connectDevice), and the
// observations of the list and of each listed device. Main thread.
struct Session {
  DeviceWindowOpener& opener;
  QUuid token;
  ExternalDeviceRef wanted;
  const UserDefaults& settings;
  std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> devices;
  bool completed = false;
  Subscription list;
  std::vector<Subscription> perDevice;
};

QPointer<WaitingForDeviceWindow>& openWindow() {
  static QPointer<WaitingForDeviceWindow> window;
  return window;
}

bool canBeMirrored(const ExternalDevice& device, const UserDefaults& settings) {
  if (device.availability() != DeviceAvailability::available) return false;
  return device.model().has_value() || storedDeviceModel(device.id(), settings).has_value();
}

void evaluate(const std::shared_ptr<Session>& session, WaitingForDeviceWindow* window) {
  if (session->completed) return;
  const auto listed = session->devices->current();
  window->showDevices(listed);
  for (const auto& device : listed) {
    if (session->wanted && device->id() != session->wanted->id()) continue;
    if (!canBeMirrored(*device, session->settings)) continue;
    session->completed = true;
    logger().log("Onboarding completed with device %{public}s", device->id());
    session->opener.resume(session->token, device);
    window->close();
    return;
  }
}

void follow(const std::shared_ptr<Session>& session, WaitingForDeviceWindow* window) {
  session->perDevice.clear();
  for (const auto& device : session->devices->current()) {
    session->perDevice.push_back(
        observeOnMain(device->availabilityPublisher(), window,
                      [session, window](const DeviceAvailability&) { evaluate(session, window); }));
    session->perDevice.push_back(
        observeOnMain(device->modelPublisher(), window,
                      [session, window](const std::optional<DeviceModel>&) { evaluate(session, window); }));
  }
  evaluate(session, window);
}

}  // namespace

void OnboardingWindow::open(const Environment& environment, OnboardingVariant variant, ExternalDeviceRef device,
                            DeviceWindowOpener& opener) {
  if (auto* window = openWindow().data()) {
    environment.activationPolicy.openWindow([window] {
      window->show();
      return window;
    });
    return;
  }
  auto session = std::make_shared<Session>(Session{opener, opener.pause(),
                                                   variant == OnboardingVariant::connectDevice ? device : nullptr,
                                                   environment.settings, environment.devices});
  auto* window = new WaitingForDeviceWindow();
  window->setAttribute(Qt::WA_DeleteOnClose);
  openWindow() = window;
  QObject::connect(window, &QObject::destroyed, [session] {
    session->list.reset();
    session->perDevice.clear();
    if (!session->completed) {
      session->completed = true;
      session->opener.resume(session->token, nullptr);
    }
  });
  session->list = observeOnMain(environment.devices->currentPublisher(), window,
                                [session, window](const std::vector<ExternalDeviceRef>&) { follow(session, window); });
  environment.activationPolicy.openWindow([window] {
    window->show();
    return window;
  });
  follow(session, window);
}

WaitingForDeviceWindow* OnboardingWindow::current() {
  return openWindow().data();
}

void OnboardingWindow::close() {
  delete openWindow().data();
}

}  // namespace rimlo
