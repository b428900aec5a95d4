#pragma once
#include <functional>
#include <optional>

namespace rimlo {

// The orientation in which the live picture stands. Never stored.
enum class DeviceOrientation { portrait, landscape };

// How a live view tells its host (the device window) that the picture turned: the new orientation
// and the duration in seconds of the animated turn that just began, or none for an instant change.
// Called on the main thread.
using DeviceOrientationChange = std::function<void(DeviceOrientation, std::optional<double> durationSeconds)>;

// What a live view calls when its host set nothing: prints
// "WARNING: Default DeviceOrientationChange called, nothing was set in environment" to standard output.
DeviceOrientationChange defaultDeviceOrientationChange();

}  // namespace rimlo
