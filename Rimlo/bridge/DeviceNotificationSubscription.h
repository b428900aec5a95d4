#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/threading/Executor.h"
#include "platform/MobileDeviceService.h"

namespace rimlo {

// What the subscription hands on for each event: message number, identifier, pairing flag and
// the values read, by the service's value names.
using DeviceNotificationHandler = std::function<void(std::int32_t messageNumber, const std::string& udid, bool isPaired,
                                                     const std::map<std::string, std::string>& values)>;

// The sender's subscription to the mobile-device service: at most one at a time. Events reach
// the handler on the subscribing worker's loop; one without an identifier is logged and dropped.
class DeviceNotificationSubscription {
 public:
  explicit DeviceNotificationSubscription(std::unique_ptr<platform::MobileDeviceService> service);
  ~DeviceNotificationSubscription();

  // Subscribes with events delivered on `workerLoop`. False, storing nothing, when already subscribed.
  bool subscribeToDeviceNotifications(Executor& workerLoop, DeviceNotificationHandler handler);
  // False when not subscribed.
  bool unsubscribeFromDeviceNotifications();

 private:
  std::unique_ptr<platform::MobileDeviceService> service_;
  bool subscribed_ = false;  // worker thread only
};

}  // namespace rimlo
