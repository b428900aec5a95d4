#pragma once
#include <optional>
#include <string_view>

namespace rimlo {

// The kinds of device the catalogue knows, in catalogue order. Also reachable as DeviceModel::Family.
enum class DeviceFamily { iPhone, iPod, iPad, appleTV, vision };

// The text shown for a family: "iPhone", "iPod touch", "iPad", "Apple TV", "Vision Pro".
std::string_view description(DeviceFamily family);
// The same for a family that may be unknown (no device, or one without a model yet): `fallback` then,
// as each text that names a device chooses it ("iPhone", "iPhone or iPad", "device").
std::string_view description(std::optional<DeviceFamily> family, std::string_view fallback);

}  // namespace rimlo
