#include "platform/virtual/VirtualMobileDeviceService.h"

namespace rimlo::platform {

struct VirtualMobileDeviceService::Core {
  std::mutex mutex;
  Executor* queue = nullptr;                                       // guarded by mutex; set while subscribed
  Handler handler;                                                 // guarded by mutex
  Subscription registryChange;                                     // guarded by mutex
  std::map<std::shared_ptr<VirtualDevice>, Subscription> watched;  // guarded by mutex

  // Queues one event; under the lock, so events keep their order and none is queued after
  // unsubscribe() returned.
  void deliverLocked(MobileDeviceEvent event) {
    if (queue == nullptr) return;
    queue->post([handler = handler, event = std::move(event)] { handler(event); });
  }

  void watchLocked(const std::shared_ptr<Core>& self, const std::shared_ptr<VirtualDevice>& device) {
    std::weak_ptr<Core> weakSelf = self;
    std::weak_ptr<VirtualDevice> weakDevice = device;
    watched[device] = device->mobileDeviceEvent.connect([weakSelf, weakDevice](VirtualDevice::MobileEvent kind) {
      auto core = weakSelf.lock();
      auto device = weakDevice.lock();
      if (!core || !device) return;
      std::lock_guard lock(core->mutex);
      switch (kind) {
        case VirtualDevice::MobileEvent::attached:
          core->deliverLocked(virtualMobileDeviceEvent(*device, mobileDeviceMessage::connected));
          break;
        case VirtualDevice::MobileEvent::detached:
          core->deliverLocked(virtualMobileDeviceEvent(*device, mobileDeviceMessage::disconnected));
          break;
        case VirtualDevice::MobileEvent::paired:
          core->deliverLocked(virtualMobileDeviceEvent(*device, mobileDeviceMessage::paired));
          break;
        case VirtualDevice::MobileEvent::reenumerated:
          // As usbmuxd reports a device that changed its configuration: gone, then back. Both under
          // one lock, so no other event of the device comes between them.
          core->deliverLocked(virtualMobileDeviceEvent(*device, mobileDeviceMessage::disconnected));
          core->deliverLocked(virtualMobileDeviceEvent(*device, mobileDeviceMessage::connected));
          break;
      }
    });
  }

  void followRegistryLocked(const std::shared_ptr<Core>& self, const std::vector<std::shared_ptr<VirtualDevice>>& now) {
    for (auto it = watched.begin(); it != watched.end();) {
      if (std::find(now.begin(), now.end(), it->first) != now.end()) {
        ++it;
        continue;
      }
      if (it->first->state().isReachable())
        deliverLocked(virtualMobileDeviceEvent(*it->first, mobileDeviceMessage::disconnected));
      it = watched.erase(it);
    }
    for (const auto& device : now) {
      if (watched.count(device) == 0) watchLocked(self, device);
    }
  }
};

VirtualMobileDeviceService::VirtualMobileDeviceService(VirtualDeviceRegistry& registry)
    : registry_(registry), core_(std::make_shared<Core>()) {}

VirtualMobileDeviceService::~VirtualMobileDeviceService() {
  unsubscribe();
}

bool VirtualMobileDeviceService::subscribe(Executor& deliveryQueue, Handler handler) {
  std::lock_guard lock(core_->mutex);
  if (core_->queue != nullptr) return false;
  core_->queue = &deliveryQueue;
  core_->handler = std::move(handler);
  std::weak_ptr<Core> weakCore = core_;
  VirtualDeviceRegistry* registry = &registry_;
  core_->registryChange = registry_.changed.connect([weakCore, registry] {
    auto core = weakCore.lock();
    if (!core) return;
    const auto now = registry->devices();
    std::lock_guard lock(core->mutex);
    if (core->queue != nullptr) core->followRegistryLocked(core, now);
  });
  for (const auto& device : registry_.devices()) {
    core_->watchLocked(core_, device);
    if (device->state().isReachable())
      core_->deliverLocked(virtualMobileDeviceEvent(*device, mobileDeviceMessage::connected));
  }
  return true;
}

bool VirtualMobileDeviceService::unsubscribe() {
  std::map<std::shared_ptr<VirtualDevice>, Subscription> watched;
  Subscription registryChange;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->queue == nullptr) return false;
    core_->queue = nullptr;
    core_->handler = nullptr;
    watched.swap(core_->watched);
    registryChange = std::move(core_->registryChange);
  }
  // Disconnected outside the lock: a device's signal may be running its callback right now.
  watched.clear();
  registryChange.reset();
  return true;
}

MobileDeviceEvent virtualMobileDeviceEvent(const VirtualDevice& device, std::int32_t messageNumber) {
  const VirtualDeviceSpec& spec = device.spec();
  MobileDeviceEvent event;
  event.messageNumber = messageNumber;
  event.identifier = spec.identifier;
  event.isPaired = device.state().paired;
  const auto put = [&event](const char* name, const std::string& value) {
    if (!value.empty()) event.values[name] = value;
  };
  put(mobileDeviceValue::deviceColor, spec.deviceColor);
  put(mobileDeviceValue::deviceName, spec.name);
  put(mobileDeviceValue::deviceEnclosureColor, spec.enclosureColor);
  put(mobileDeviceValue::marketingName, spec.marketingName);
  put(mobileDeviceValue::productType, spec.productType);
  return event;
}

}  // namespace rimlo::platform
