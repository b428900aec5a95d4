#pragma once
#include <memory>

#include "platform/MobileDeviceService.h"

namespace rimlo::platform {

// The mobile-device service over usbmuxd through libimobiledevice 1.3. Attach, detach and pairing
// events of USB devices become the messages connected, disconnected and paired. The values are
// read from lockdownd without a handshake, so an untrusted device is never asked to pair and no
// session is started; a device counts as paired when usbmuxd holds its pair record. Nothing is
// ever written to a device or to the pair records.
//
// libimobiledevice keeps one event subscription per process: while one instance is subscribed,
// subscribing another is refused. When usbmuxd cannot be reached this is logged once; the
// service keeps running with no devices and reports them as soon as the daemon appears.
class LibimobiledeviceMobileDeviceService final : public MobileDeviceService {
 public:
  LibimobiledeviceMobileDeviceService();
  ~LibimobiledeviceMobileDeviceService() override;

  bool subscribe(Executor& deliveryQueue, Handler handler) override;
  bool unsubscribe() override;

  // Where usbmuxd is looked for: USBMUXD_SOCKET_ADDRESS when set, else its standard socket.
  static std::string daemonAddress();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace rimlo::platform
