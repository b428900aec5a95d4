#include "VidlaneRimlo/discovery/ScreenCaptureDeviceList.h"

#include "platform/virtual/VirtualDevices.h"

namespace rimlo {

namespace {
std::vector<ExternalCaptureDeviceInfo> currentScreens(const platform::VirtualDeviceRegistry* registry,
                                                      const platform::UsbScreenDeviceList* usbScreens) {
  std::vector<ExternalCaptureDeviceInfo> screens;
  if (usbScreens != nullptr) {
    for (const auto& device : usbScreens->devices()) {
      screens.push_back({device.uniqueID, device.localizedName, false, device.isSimulated});
    }
  }
  if (registry == nullptr) return screens;
  for (const auto& device : registry->devices()) {
    const auto state = device->state();
    // A device whose screen comes over USB is listed by the USB side, while it is on the bus.
    if (!device->screenReachable() || !state.capturing || device->spec().screenOverUsb) continue;
    screens.push_back({device->identifier(), device->spec().name, state.suspended, /*isSimulated=*/true});
  }
  return screens;
}
}  // namespace

ScreenCaptureDeviceList::ScreenCaptureDeviceList(platform::VirtualDeviceRegistry* registry,
                                                 platform::UsbScreenDeviceList* usbScreens)
    : registry_(registry), usbScreens_(usbScreens) {
  if (registry_ != nullptr) registryObservation_ = registry_->changed.connect([this] { follow(); });
  if (usbScreens_ != nullptr) usbObservation_ = usbScreens_->changed.connect([this] { compare(); });
  follow();
}

std::vector<ExternalCaptureDeviceInfo> ScreenCaptureDeviceList::devices() const {
  return currentScreens(registry_, usbScreens_);
}

void ScreenCaptureDeviceList::compare() {
  const auto screens = currentScreens(registry_, usbScreens_);
  std::vector<ExternalCaptureDeviceInfo> before;
  {
    std::lock_guard lock(mutex_);
    before = last_;
    last_ = screens;
  }
  if (before == screens) return;
  // A change of only the suspended flags is reported as such; anything else as a new list.
  bool onlySuspended = before.size() == screens.size();
  for (std::size_t i = 0; onlySuspended && i < screens.size(); ++i) {
    onlySuspended = before[i].uniqueID == screens[i].uniqueID && before[i].localizedName == screens[i].localizedName;
  }
  if (!onlySuspended) {
    devicesChanged.send();
    return;
  }
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (before[i].isSuspended != screens[i].isSuspended) suspendedChanged.send(screens[i].uniqueID);
  }
}

void ScreenCaptureDeviceList::follow() {
  std::vector<Subscription> observations;
  const auto devices =
      registry_ != nullptr ? registry_->devices() : std::vector<std::shared_ptr<platform::VirtualDevice>>{};
  for (const auto& device : devices) observations.push_back(device->changed.connect([this] { compare(); }));
  const auto screens = currentScreens(registry_, usbScreens_);
  {
    std::lock_guard lock(mutex_);
    deviceObservations_ = std::move(observations);
    last_ = screens;
  }
  devicesChanged.send();
}

}  // namespace rimlo
