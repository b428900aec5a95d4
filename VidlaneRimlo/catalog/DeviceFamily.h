#pragma once
#include <string_view>

namespace rimlo {

// The kinds of device the catalogue knows, in catalogue order. Also reachable as DeviceModel::Family.
enum class DeviceFamily { iPhone, iPod, iPad, appleTV, vision };

// The text shown for a family: "iPhone", "iPod touch", "iPad", "Apple TV", "Vision Pro".
std::string_view description(DeviceFamily family);

}  // namespace rimlo
