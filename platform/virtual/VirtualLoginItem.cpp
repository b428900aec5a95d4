#include "platform/virtual/VirtualLoginItem.h"

namespace rimlo::platform {

void VirtualLoginItem::registerItem() {
  std::lock_guard lock(mutex_);
  registered_ = true;
}

void VirtualLoginItem::unregisterItem() {
  std::lock_guard lock(mutex_);
  registered_ = false;
}

LoginItemStatus VirtualLoginItem::status() {
  std::lock_guard lock(mutex_);
  return registered_ ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

}  // namespace rimlo::platform
