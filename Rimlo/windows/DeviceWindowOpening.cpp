/*
 * Finds, shows and creates the real device windows on behalf of the opener. It keeps no list of
 * its own: each operation asks the application for its top-level widgets and picks out the device
 * windows, so hidden windows and duplicates are found too. An opening request either shows a
 * hidden window again or makes a new one, and both go through the activation policy.
 */
#include "Rimlo/windows/DeviceWindowOpening.h"

#include <QApplication>
#include <map>

#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {
const Logger& logger() {
  // Logs under the opener's category, so the decision and the resulting window appear together.
  static const Logger instance = Logger::app("DeviceWindowOpener");
  return instance;
}
}  // namespace

std::vector<DeviceWindow*> applicationDeviceWindows() {
  std::vector<DeviceWindow*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<DeviceWindow*>(widget)) windows.push_back(window);
  }
  return windows;
}

long openDeviceWindows(const std::vector<ExternalDeviceRef>& devices, const DeviceWindowServices& services,
                       const std::function<void(DeviceWindow*)>& opened) {
  // The windows alive before the first device, by device; those made below are not added.
  std::map<std::string, std::vector<QPointer<DeviceWindow>>> existing;
  // Held as QPointer because showing or making a window below may delete another; a deleted one
  // then reads as null and is passed over.
  for (DeviceWindow* window : applicationDeviceWindows()) existing[window->externalDevice()->id()].emplace_back(window);

  long count = 0;
  for (const ExternalDeviceRef& device : devices) {
    const std::string& id = device->id();
    if (const auto found = existing.find(id); found != existing.end()) {
      bool visible = false;
      DeviceWindow* hidden = nullptr;
      for (const auto& window : found->second) {
        if (!window) continue;
        if (window->isVisible()) visible = true;
        if (hidden == nullptr && !window->isVisible()) hidden = window.data();
      }
      // One visible window is enough to leave the device alone, even if its other windows are
      // hidden.
      if (visible || hidden == nullptr) {
        logger().log("Device %{public}s already has an open window, won't open another window.", id);
        continue;
      }
      // It hid itself when the device went away; a return long after that would otherwise show nothing.
      logger().log("Showing the hidden window of device %{public}s again.", id);
      services.activationPolicy.openWindow([hidden] {
        hidden->show();
        return hidden;
      });
      ++count;
      continue;
    }
    logger().info("Opening window for device %{public}s.", id);
    std::optional<DeviceModel> model = device->model();
    // The device's own model goes first; the stored one only fills in when the device reports
    // none.
    if (!model) model = storedDeviceModel(id, services.settings);
    if (!model) {
      logger().error("Unable to open window for device %{public}s, no known model.", id);
      continue;
    }
    // Captures the loop's locals by reference, so it has to run before openWindow returns.
    services.activationPolicy.openWindow([&] {
      auto* window = new DeviceWindow(device, *model, 1, services);
      // Called before show(), so the listener can set the window up before its first show event.
      if (opened) opened(window);
      window->show();
      return window;
    });
    ++count;
    logger().log("Opened window for device %{public}s.", id);
  }
  return count;
}

DeviceWindowOpening::DeviceWindowOpening(DeviceWindowServices services, OnboardingOpener openOnboarding,
                                         std::function<void(DeviceWindow*)> opened)
    : services_(services), openOnboarding_(std::move(openOnboarding)), opened_(std::move(opened)) {}

DeviceWindowOpening::~DeviceWindowOpening() {
  // Collected first as QPointer, because deleting one window may take another with it; that
  // pointer turns null, and deleting null does nothing.
  std::vector<QPointer<DeviceWindow>> windows;
  for (DeviceWindow* window : applicationDeviceWindows()) windows.emplace_back(window);
  for (const auto& window : windows) delete window.data();
}

long DeviceWindowOpening::openWindows(const std::vector<ExternalDeviceRef>& devices) {
  return openDeviceWindows(devices, services_, opened_);
}

void DeviceWindowOpening::openOnboarding(const ExternalDeviceRef& device, DeviceWindowOpener& opener) {
  // An empty function is allowed and makes this a no-op.
  if (openOnboarding_) openOnboarding_(device, opener);
}

// A device with several windows appears once per window; the state log puts the result into a set.
std::vector<std::string> DeviceWindowOpening::windowDeviceIds() const {
  std::vector<std::string> ids;
  for (DeviceWindow* window : applicationDeviceWindows()) ids.push_back(window->externalDevice()->id());
  return ids;
}

}  // namespace rimlo
