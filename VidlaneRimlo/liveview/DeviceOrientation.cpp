#include "VidlaneRimlo/liveview/DeviceOrientation.h"

#include <cstdio>

namespace rimlo {

DeviceOrientationChange defaultDeviceOrientationChange() {
  return [](DeviceOrientation, std::optional<double>) {
    std::puts("WARNING: Default DeviceOrientationChange called, nothing was set in environment");
    std::fflush(stdout);
  };
}

}  // namespace rimlo
