#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace rimlo {

// The colour family of a device's casing. A family, not a colour: `white` is White, Silver,
// Starlight or White Titanium depending on the model, and `special` is whatever fits no other family
// on a model (Jet Black on the iPhone 7). Stored as its raw value string.
enum class DeviceFinish { black, blue, green, pink, purple, red, special, white, yellow };

// The stored string: "black", "blue", ... "yellow".
std::string_view rawValue(DeviceFinish finish);
// The finish with exactly this raw value (case-sensitive, no trimming); nothing for any other string.
std::optional<DeviceFinish> deviceFinishFromRawValue(std::string_view rawValue);
// The nine finishes in declaration order.
std::span<const DeviceFinish> allDeviceFinishes();
// The capitalised name the same for every model ("Black", ... "Yellow"); frame file names use it.
std::string_view plainName(DeviceFinish finish);

}  // namespace rimlo
