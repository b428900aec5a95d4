#pragma once
#include <filesystem>
#include <vector>

#include "platform/UsbAuthorization.h"

namespace rimlo::platform {

// The kernel's USB authorization, read from sysfs: a device entry whose `idVendor` is Apple's
// (05ac), whose `idProduct` lies in the mobile devices' range (the one usbmuxd claims, 0x1290 to
// 0x12af) and whose `authorized` holds 0 is one pending device. Interface entries ("1-2:1.0"),
// entries without an `authorized` file and entries that vanish or cannot be read are left out.
// Any thread.
class SysfsUsbAuthorization final : public UsbAuthorization {
 public:
  static constexpr const char* kDefaultRoot = "/sys/bus/usb/devices";
  // `root` is the folder of device entries (a test's fixture, else the system's).
  explicit SysfsUsbAuthorization(std::filesystem::path root = kDefaultRoot) : root_(std::move(root)) {}

  std::vector<PendingUsbDevice> pendingDevices() override;

 private:
  const std::filesystem::path root_;
};

}  // namespace rimlo::platform
