#include "Rimlo/interface/ScreenInfo.h"

#include <QScreen>
#include <cmath>

namespace rimlo {

std::optional<ScreenInfo> ScreenInfo::of(const QScreen* screen) {
  if (screen == nullptr) return std::nullopt;
  const QSizeF physical = screen->physicalSize();
  if (!std::isfinite(physical.width()) || !std::isfinite(physical.height()) || physical.width() <= 0 ||
      physical.height() <= 0) {
    return std::nullopt;
  }
  return ScreenInfo{screen->name(), physical, screen->geometry(), screen->availableGeometry()};
}

}  // namespace rimlo
