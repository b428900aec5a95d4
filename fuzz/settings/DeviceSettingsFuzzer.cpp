// Reads arbitrary text as the per-device settings map: never crashes, and a decoded map encodes to
// text that decodes to the same map.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Rimlo/settings/DeviceSpecificSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto map = rimlo::decodeDeviceSpecificSettings(text);
  if (!map) return 0;
  if (rimlo::decodeDeviceSpecificSettings(rimlo::encodeDeviceSpecificSettings(*map)) != map) std::abort();
  return 0;
}
