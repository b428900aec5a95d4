#pragma once
#include <QRect>
#include <QSizeF>
#include <QString>
#include <optional>

class QScreen;

namespace rimlo {

// What a window needs of the screen it stands on to show a device at its physical size.
struct ScreenInfo {
  QString name;
  QSizeF physicalSizeMm;    // always positive
  QRect geometry;           // in the desktop's device-independent pixels
  QRect availableGeometry;  // the part left by panels and docks

  // The facts of `screen`, or none for no screen or one that does not say how large it is (X
  // servers without a monitor, some virtual displays): a caller then zooms without a physical size.
  // Main thread.
  static std::optional<ScreenInfo> of(const QScreen* screen);
};

}  // namespace rimlo
