#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rimlo::platform {

// A phone or tablet on the USB bus that the computer's USB protection (the kernel's authorization,
// as USBGuard and the desktop set it) holds back until the user allows it: the counterpart of a
// system prompt asking whether the accessory may connect.
struct PendingUsbDevice {
  std::string sysfsName;  // the device's name on the bus, such as "1-2"
  std::uint16_t productId = 0;
  std::string serial;  // empty when the device reports none
  bool operator==(const PendingUsbDevice&) const = default;
};

// The Apple mobile devices that are plugged in but not yet allowed. Any thread; never throws.
class UsbAuthorization {
 public:
  virtual ~UsbAuthorization() = default;
  // Read afresh on every call, sorted by bus name; an entry that vanishes or cannot be read meanwhile is
  // left out.
  virtual std::vector<PendingUsbDevice> pendingDevices() = 0;
};

}  // namespace rimlo::platform
