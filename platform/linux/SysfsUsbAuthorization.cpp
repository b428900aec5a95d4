#include "platform/linux/SysfsUsbAuthorization.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/handles/Owned.h"

namespace rimlo::platform {
namespace {

constexpr std::uint16_t kAppleVendorID = 0x05ac;
constexpr std::uint16_t kFirstMobileProductID = 0x1290;
constexpr std::uint16_t kLastMobileProductID = 0x12af;
// Longer than any attribute read here; a longer serial is cut.
constexpr std::size_t kMaxAttributeBytes = 256;

void closeDirectory(DIR* directory) {
  closedir(directory);
}
using OwnedDirectory = Owned<DIR, closeDirectory>;

// An attribute of the device entry `name` below the open folder `root`, without its line break;
// nothing when it is missing or unreadable. Plain system calls: this runs several times a second
// over every device on the bus.
std::optional<std::string> readAttribute(int root, const std::string& name, const char* attribute) {
  const std::string path = name + "/" + attribute;
  const int file = openat(root, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  char buffer[kMaxAttributeBytes];
  ssize_t length;
  do {
    length = read(file, buffer, sizeof buffer);
  } while (length < 0 && errno == EINTR);
  close(file);
  if (length < 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(length));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

// A four-digit hexadecimal identifier as sysfs writes it ("05ac"); nothing for anything else.
std::optional<std::uint16_t> hexIdentifier(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<PendingUsbDevice> SysfsUsbAuthorization::pendingDevices() {
  std::vector<PendingUsbDevice> pending;
  const OwnedDirectory directory(opendir(root_.c_str()));
  if (!directory) return pending;
  const int root = dirfd(directory.get());
  while (const dirent* entry = readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    // "usb1" root hubs have vendor 1d6b; "1-2:1.0" are the interfaces of a device.
    if (name.empty() || name.front() == '.' || name.find(':') != std::string_view::npos) continue;
    const std::string device(name);
    if (hexIdentifier(readAttribute(root, device, "idVendor")) != kAppleVendorID) continue;
    const auto product = hexIdentifier(readAttribute(root, device, "idProduct"));
    if (!product || *product < kFirstMobileProductID || *product > kLastMobileProductID) continue;
    if (readAttribute(root, device, "authorized") != "0") continue;
    pending.push_back({device, *product, readAttribute(root, device, "serial").value_or("")});
  }
  // readdir's order is the file system's; sorted by name, the list is the same on every poll.
  std::sort(pending.begin(), pending.end(),
            [](const PendingUsbDevice& a, const PendingUsbDevice& b) { return a.sysfsName < b.sysfsName; });
  return pending;
}

}  // namespace rimlo::platform
