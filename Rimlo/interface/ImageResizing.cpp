#include "Rimlo/interface/ImageResizing.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace rimlo {

std::optional<QImage> resized(const QImage& image, QSizeF size) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  const double width = std::trunc(size.width()), height = std::trunc(size.height());
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) return std::nullopt;
  if (width > kMaxResizedSide || height > kMaxResizedSide || width * height > kMaxResizedPixels) return std::nullopt;
  QImage result(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return std::nullopt;
  QPainter painter(&result);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(0, 0, width, height), image);
  painter.end();
  return result;
}

std::optional<QImage> resizedToFit(const QImage& image, QSizeF size) {
  // An image without width or height has no ratio: it fits nowhere.
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  const double scale = std::min(size.width() / image.width(), size.height() / image.height());
  return resized(image, QSizeF(std::floor(image.width() * scale), std::floor(image.height() * scale)));
}

}  // namespace rimlo
