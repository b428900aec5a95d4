#include "Rimlo/windows/DeviceToolbarIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <cmath>

#include "VidlaneRimlo/liveview/StatusSymbols.h"

namespace rimlo {
namespace toolbaricons {
namespace {

constexpr qreal kScale = 2;

}  // namespace

QRectF drawnRect(QSizeF imageSize, double height, double offset) {
  if (imageSize.isEmpty()) return {};
  const double aspect = imageSize.width() / imageSize.height();
  const QSizeF drawn = aspect < 1 ? QSizeF(aspect * height, height) : QSizeF(kCanvasWidth, kCanvasWidth / aspect);
  // Our canvas counts from the top, so a positive offset moves the image down by adding to y.
  return {(kCanvasWidth - drawn.width()) / 2, (height - drawn.height()) / 2 + offset, drawn.width(), drawn.height()};
}

QImage makeToolbarIcon(const QImage& image, double height, double offset) {
  QImage canvas(
      QSize(static_cast<int>(std::lround(kCanvasWidth * kScale)), static_cast<int>(std::lround(height * kScale))),
      QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  canvas.setDevicePixelRatio(kScale);
  if (image.isNull()) return canvas;
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(drawnRect(image.size(), height, offset), image);
  return canvas;
}

QImage tinted(const QImage& icon, const QColor& color) {
  QImage result(icon.size(), QImage::Format_ARGB32_Premultiplied);
  result.setDevicePixelRatio(icon.devicePixelRatio());
  result.fill(Qt::transparent);
  QPainter painter(&result);
  const QRectF whole(QPointF(0, 0), icon.deviceIndependentSize());
  painter.fillRect(whole, color);
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.setOpacity(1.0);
  painter.drawImage(whole, icon);
  return result;
}

QColor templateColor(bool lightLook) {
  return lightLook ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xe8, 0xe8, 0xe8);
}

QColor accentColor() {
  return QGuiApplication::palette().color(QPalette::Highlight);
}

QImage symbolIcon(std::string_view symbolName, double height, double offset) {
  const QPixmap symbol = StatusSymbols::icon(symbolName, static_cast<int>(std::lround(kCanvasWidth * kScale)));
  if (symbol.isNull()) return {};
  return makeToolbarIcon(symbol.toImage(), height, offset);
}

QIcon iconOf(const QImage& image) {
  if (image.isNull()) return {};
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace toolbaricons

const ToolbarIcons& ToolbarIcons::shared(bool lightLook) {
  using namespace toolbaricons;
  static const auto make = [](bool light) {
    const QColor text = templateColor(light);
    return ToolbarIcons{
        iconOf(tinted(symbolIcon("pin.fill", 20, 1), accentColor())),
        iconOf(tinted(symbolIcon("pin.slash.fill", 20, 1), text)),
        iconOf(tinted(symbolIcon("speaker.slash.fill", 18, 0), accentColor())),
        iconOf(tinted(symbolIcon("speaker.1.fill", 18, 0), text)),
        iconOf(tinted(symbolIcon("record.circle", 20, 0), text)),
        iconOf(tinted(symbolIcon("stop.circle", 20, 0), QColor(Qt::red))),
    };
  };
  // Main thread only: each set is made on its first use.
  static const ToolbarIcons light = make(true);
  static const ToolbarIcons dark = make(false);
  return lightLook ? light : dark;
}

QIcon toolbarIcon(const DeviceModel& model, bool lightLook, bool tintedWithAccent) {
  using namespace toolbaricons;
  const double height = model.family() == DeviceFamily::iPad ? 18 : 22;
  const QImage mask = symbolIcon(model.systemImageName(), height, 0);
  if (mask.isNull()) return {};
  return iconOf(tinted(mask, tintedWithAccent ? accentColor() : templateColor(lightLook)));
}

}  // namespace rimlo
