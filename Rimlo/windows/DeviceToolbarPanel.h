#pragma once

namespace rimlo {

// The auto-hiding toolbar that floats above and below a device window. Only its sizes exist yet:
// the device window keeps room for it when it zooms and resizes.
class DeviceToolbarPanel {
 public:
  // The toolbar's height and its gap to the device window, in points.
  static constexpr double kToolbarHeight = 52;
  static constexpr double kToolbarGap = 10;
  // The height kept free for the toolbar above and below a device window: 124 points.
  static constexpr double kVerticalReserve = 2 * (kToolbarHeight + kToolbarGap);
};

}  // namespace rimlo
