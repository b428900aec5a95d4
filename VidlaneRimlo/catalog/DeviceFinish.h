#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace rimlo {

struct DeviceModel;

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

// The name of this finish on that model, as the user reads it ("Silver" for white on an iPhone 6,
// "Natural Titanium" for special on an iPhone 15 Pro); the plain name where the model has no name of
// its own. Every model names all nine finishes, also those it was not sold in. Never fails; logs once
// when the model's identifier has no catalogue index. Any thread.
std::string_view marketingName(DeviceFinish finish, const DeviceModel& model);

// The finish of `model` given one colour string the device reported (a colour code such as "2", a
// colour word such as "silver", or six lower-case hex digits, for some families after a "#").
// Never fails: a colour nothing matches logs once and gives black. Not meant for Apple TV or vision
// models, which have no reported colour. Any thread.
DeviceFinish resolveDeviceFinish(const DeviceModel& model, std::string_view color);

}  // namespace rimlo
