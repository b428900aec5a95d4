// Feeds arbitrary notification texts to the device-update payload reader: it must refuse what it
// cannot read with its own error, never crash, never read or produce past its caps, and whatever it
// accepts must write and read back to the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VidlaneRimlo/bridge/AppleMobileDeviceUpdatePayload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rimlo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  AppleMobileDeviceMap devices;
  try {
    devices = deviceUpdatePayload::read(text);
  } catch (const deviceUpdatePayload::ReadError&) {
    return 0;
  }
  // What was read came from valid UTF-8 JSON, so it can always be written again.
  if (deviceUpdatePayload::read(deviceUpdatePayload::write(devices)) != devices) std::abort();
  return 0;
}
