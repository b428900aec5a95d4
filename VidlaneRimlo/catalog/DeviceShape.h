#pragma once

namespace rimlo {

// The outline family of a device's frame. Also reachable as DeviceModel::Shape.
enum class DeviceShape {
  iPhoneHomeButton,      // phone-sized with a home button; every iPod touch too
  iPhoneHomeButtonless,  // phone without a home button
  iPhoneDynamicIsland,   // phone with the Dynamic Island
  iPadHomeButton,
  iPadHomeButtonless,
  appleTV,
  vision,
};

}  // namespace rimlo
