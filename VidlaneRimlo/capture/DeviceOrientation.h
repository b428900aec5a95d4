#pragma once
#include <optional>
#include <string_view>

namespace rimlo {

// How a captured device is held. Raw values are stored in recorded movies: never change them.
enum class DeviceOrientation { portrait, portraitUpsideDown, landscapeRight, landscapeLeft };

// The kind of change that produced an orientation value. Raw values are stored in recorded movies.
enum class RotationDirection { instant, clockwise, counterClockwise };

// The stored text of each case, equal to the case name.
std::string_view rawValue(DeviceOrientation orientation);
std::string_view rawValue(RotationDirection direction);

// The case whose raw value equals `text` exactly (letter case included); none for any other text.
std::optional<DeviceOrientation> deviceOrientationFromRawValue(std::string_view text);
std::optional<RotationDirection> rotationDirectionFromRawValue(std::string_view text);

// A frame size in pixels, width then height.
struct VideoDimensions {
  int width = 0;
  int height = 0;
  friend bool operator==(const VideoDimensions&, const VideoDimensions&) = default;
};

}  // namespace rimlo
