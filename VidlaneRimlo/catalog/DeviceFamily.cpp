#include "VidlaneRimlo/catalog/DeviceFamily.h"

namespace rimlo {

std::string_view description(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::iPhone:
      return "iPhone";
    case DeviceFamily::iPod:
      return "iPod touch";
    case DeviceFamily::iPad:
      return "iPad";
    case DeviceFamily::appleTV:
      return "Apple TV";
    case DeviceFamily::vision:
      return "Vision Pro";
  }
  return "iPhone";
}

std::string_view description(std::optional<DeviceFamily> family, std::string_view fallback) {
  return family ? description(*family) : fallback;
}

}  // namespace rimlo
