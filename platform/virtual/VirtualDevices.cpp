#include "platform/virtual/VirtualDevices.h"

#include <algorithm>
#include <sstream>

namespace rimlo::platform {

VirtualDevice::VirtualDevice(VirtualDeviceSpec spec) : spec_(std::move(spec)) {}

VirtualDevice::State VirtualDevice::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

template <class F>
void VirtualDevice::update(F&& change) {
  bool different = false;
  {
    std::lock_guard lock(mutex_);
    const State before = state_;
    change(state_);
    // Reaching the computer anew is where a device's trust in it takes effect.
    if (!before.isReachable() && state_.isReachable()) state_.pairedWhenReached = state_.paired;
    if (!state_.isReachable()) state_.pairedWhenReached = false;
    different = before != state_;
  }
  if (different) changed.send();
}

void VirtualDevice::attach() {
  bool authorized = false;
  update([&](State& s) {
    s.attached = true;
    authorized = s.usbAuthorized;
  });
  // A device the USB protection holds back never reaches the mobile-device service.
  if (authorized) mobileDeviceEvent.send(MobileEvent::attached);
}

void VirtualDevice::detach() {
  bool authorized = false;
  update([&](State& s) {
    s.attached = false;
    authorized = s.usbAuthorized;
  });
  if (authorized) mobileDeviceEvent.send(MobileEvent::detached);
}

void VirtualDevice::pair() {
  bool authorized = false;
  update([&](State& s) {
    s.paired = true;
    authorized = s.usbAuthorized;
  });
  if (authorized) mobileDeviceEvent.send(MobileEvent::paired);
}

void VirtualDevice::setUsbAuthorized(bool authorized) {
  bool wasReachable = false;
  bool isReachable = false;
  update([&](State& s) {
    wasReachable = s.isReachable();
    s.usbAuthorized = authorized;
    isReachable = s.isReachable();
  });
  if (isReachable && !wasReachable) mobileDeviceEvent.send(MobileEvent::attached);
  if (wasReachable && !isReachable) mobileDeviceEvent.send(MobileEvent::detached);
}

void VirtualDevice::reenumerate() {
  if (!state().isReachable()) return;
  mobileDeviceEvent.send(MobileEvent::reenumerated);
}

bool VirtualDevice::screenReachable() const {
  const State now = state();
  if (spec_.isAppleTV) return now.attached;
  return now.isReachable() && (!spec_.screenNeedsTrust || now.pairedWhenReached);
}

void VirtualDevice::setLocked(bool locked) {
  update([&](State& s) { s.locked = locked; });
}
void VirtualDevice::setStalled(bool stalled) {
  update([&](State& s) { s.stalled = stalled; });
}
void VirtualDevice::setSuspended(bool suspended) {
  update([&](State& s) { s.suspended = suspended; });
}
void VirtualDevice::setAccessDenied(bool denied) {
  update([&](State& s) { s.accessDenied = denied; });
}
void VirtualDevice::setCapturing(bool capturing) {
  update([&](State& s) { s.capturing = capturing; });
}
void VirtualDevice::rotate(VirtualOrientation orientation) {
  update([&](State& s) { s.orientation = orientation; });
}

std::pair<int, int> VirtualDevice::currentFrameSize() const {
  const auto orientation = state().orientation;
  const bool landscape = !spec_.isAppleTV && (orientation == VirtualOrientation::landscapeLeft ||
                                              orientation == VirtualOrientation::landscapeRight);
  return landscape ? std::pair{spec_.screenHeightPixels, spec_.screenWidthPixels}
                   : std::pair{spec_.screenWidthPixels, spec_.screenHeightPixels};
}

VirtualDeviceRegistry::~VirtualDeviceRegistry() {
  std::lock_guard lock(mutex_);
  for (const auto& d : devices_) d->markRemoved();
}

std::shared_ptr<VirtualDevice> VirtualDeviceRegistry::add(VirtualDeviceSpec spec) {
  auto device = std::make_shared<VirtualDevice>(std::move(spec));
  {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const auto& d) {
      if (d->identifier() != device->identifier()) return false;
      d->markRemoved();
      return true;
    });
    devices_.push_back(device);
  }
  changed.send();
  return device;
}

void VirtualDeviceRegistry::remove(const std::string& identifier) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const auto& d) {
      if (d->identifier() != identifier) return false;
      d->markRemoved();
      return true;
    });
  }
  changed.send();
}

void VirtualDeviceRegistry::removeAll() {
  {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) d->markRemoved();
    devices_.clear();
  }
  changed.send();
}

std::shared_ptr<VirtualDevice> VirtualDeviceRegistry::device(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  for (const auto& d : devices_) {
    if (d->identifier() == identifier) return d;
  }
  return nullptr;
}

std::vector<std::shared_ptr<VirtualDevice>> VirtualDeviceRegistry::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::vector<VirtualDeviceRequest> parseVirtualDeviceRequests(const std::string& text,
                                                             std::vector<LeftOutVirtualDeviceEntry>* leftOut) {
  std::vector<VirtualDeviceRequest> requests;
  std::string normalized = text;
  std::replace(normalized.begin(), normalized.end(), ';', ' ');
  std::istringstream words(normalized);
  std::string word;
  const auto leaveOut = [&](LeftOutVirtualDeviceEntry::Reason reason) {
    if (leftOut != nullptr) leftOut->push_back({word, reason});
  };
  while (words >> word) {
    VirtualDeviceRequest request;
    const auto colon = word.find(':');
    request.productType = word.substr(0, colon);
    if (colon != std::string::npos && colon + 1 < word.size()) request.finish = word.substr(colon + 1);
    if (request.productType.size() > kMaxVirtualDeviceNameBytes ||
        (request.finish && request.finish->size() > kMaxVirtualDeviceNameBytes)) {
      leaveOut(LeftOutVirtualDeviceEntry::Reason::tooLong);
    } else if (request.productType.empty()) {
      leaveOut(LeftOutVirtualDeviceEntry::Reason::malformed);
    } else {
      requests.push_back(std::move(request));
    }
  }
  return requests;
}

}  // namespace rimlo::platform
