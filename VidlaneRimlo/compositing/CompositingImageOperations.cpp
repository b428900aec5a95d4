#include "VidlaneRimlo/compositing/CompositingImageOperations.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

namespace rimlo {

AffineTransform AffineTransform::rotation(double radians) {
  const double cosine = std::cos(radians);
  const double sine = std::sin(radians);
  return {cosine, sine, -sine, cosine, 0, 0};
}

AffineTransform AffineTransform::then(const AffineTransform& n) const {
  return {n.a * a + n.c * b, n.b * a + n.d * b,          n.a * c + n.c * d,
          n.b * c + n.d * d, n.a * tx + n.c * ty + n.tx, n.b * tx + n.d * ty + n.ty};
}

MediaRect AffineTransform::boundingBox(const MediaRect& r) const {
  const double xs[] = {r.x, r.x + r.width};
  const double ys[] = {r.y, r.y + r.height};
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (double x : xs) {
    for (double y : ys) {
      const double px = a * x + c * y + tx;
      const double py = b * x + d * y + ty;
      minX = std::min(minX, px);
      maxX = std::max(maxX, px);
      minY = std::min(minY, py);
      maxY = std::max(maxY, py);
    }
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

PictureRecipe PictureRecipe::of(QImage picture) {
  PictureRecipe recipe = ofSize({static_cast<double>(picture.width()), static_cast<double>(picture.height())});
  recipe.source_ = std::move(picture);
  return recipe;
}

PictureRecipe PictureRecipe::ofSize(MediaSize size) {
  PictureRecipe recipe;
  recipe.sourceSize_ = size;
  recipe.crop_ = {0, 0, size.width, size.height};
  return recipe;
}

PictureRecipe PictureRecipe::cropped(const MediaRect& rect) const {
  PictureRecipe recipe = *this;
  const double left = std::max(crop_.x, rect.x);
  const double bottom = std::max(crop_.y, rect.y);
  const double right = std::min(crop_.x + crop_.width, rect.x + rect.width);
  const double top = std::min(crop_.y + crop_.height, rect.y + rect.height);
  recipe.crop_ = {left, bottom, std::max(0.0, right - left), std::max(0.0, top - bottom)};
  return recipe;
}

PictureRecipe PictureRecipe::transformed(const AffineTransform& next) const {
  PictureRecipe recipe = *this;
  recipe.transform_ = transform_.then(next);
  return recipe;
}

namespace {

AffineTransform aboutCenter(const MediaRect& extent, const AffineTransform& change) {
  const double cx = extent.x + extent.width / 2;
  const double cy = extent.y + extent.height / 2;
  return AffineTransform::translation(-cx, -cy).then(change).then(AffineTransform::translation(cx, cy));
}

}  // namespace

PictureRecipe PictureRecipe::scaledAroundCenter(double x, double y) const {
  return transformed(aboutCenter(extent(), AffineTransform::scale(x, y)));
}

PictureRecipe PictureRecipe::rotatedAroundCenter(double radians) const {
  // Negated: y grows upwards, and a positive angle turns clockwise in the output.
  return transformed(aboutCenter(extent(), AffineTransform::rotation(-radians)));
}

PictureRecipe PictureRecipe::expandedAroundCenter(double dx, double dy) const {
  const MediaRect e = extent();
  return scaledAroundCenter((e.width + dx) / e.width, (e.height + dy) / e.height);
}

PictureRecipe PictureRecipe::scaledAroundCenter(double factor) const {
  return scaledAroundCenter(factor, factor);
}

QTransform PictureRecipe::painterTransform(double outputHeight) const {
  const AffineTransform fromSource{1, 0, 0, -1, 0, sourceSize_.height};
  const AffineTransform toOutput{1, 0, 0, -1, 0, outputHeight};
  const AffineTransform m = fromSource.then(transform_).then(toOutput);
  // A quarter turn leaves cosines of 1e-17: snapped, so Qt keeps its fast paths for it.
  const auto snap = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : v; };
  return QTransform(snap(m.a), snap(m.b), snap(m.c), snap(m.d), m.tx, m.ty);
}

QRectF PictureRecipe::painterSourceRect() const {
  return {crop_.x, sourceSize_.height - crop_.y - crop_.height, crop_.width, crop_.height};
}

void PictureRecipe::draw(QPainter& painter, double outputHeight, bool smooth, const QTransform& device) const {
  if (source_.isNull() || crop_.width <= 0 || crop_.height <= 0) return;
  painter.save();
  painter.setTransform(painterTransform(outputHeight) * device);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  const QRectF rect = painterSourceRect();
  painter.drawImage(rect, source_, rect);
  painter.restore();
}

QImage PictureRecipe::render(QSize size, bool smooth) const {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  draw(painter, size.height(), smooth);
  return image;
}

MediaRect makeRectWithAspectRatioInsideRect(MediaSize aspectRatio, const MediaRect& bounds) {
  if (aspectRatio.width <= 0 || aspectRatio.height <= 0)
    return {bounds.x + bounds.width / 2, bounds.y + bounds.height / 2, 0, 0};
  const double scale = std::min(bounds.width / aspectRatio.width, bounds.height / aspectRatio.height);
  const double w = aspectRatio.width * scale;
  const double h = aspectRatio.height * scale;
  return {bounds.x + (bounds.width - w) / 2, bounds.y + (bounds.height - h) / 2, w, h};
}

PictureRecipe makeTemplateBackground(const QImage& picture, MediaSize size) {
  const MediaRect whole{0, 0, static_cast<double>(picture.width()), static_cast<double>(picture.height())};
  const MediaRect r = makeRectWithAspectRatioInsideRect(size, whole);
  const double s = std::min(size.width / r.width, size.height / r.height);
  const PictureRecipe scaled = PictureRecipe::of(picture).cropped(r).transformed(AffineTransform::scale(s, s));
  const MediaRect e = scaled.extent();
  return scaled.translated(-e.x, -e.y);
}

std::optional<QImage> makeRoundedRectMask(const QPainterPath& path, double width, double height) {
  const auto whole = [](double side) {
    return std::isfinite(side) && side >= 1 && side <= 32768 && std::trunc(side) == side;
  };
  if (!whole(width) || !whole(height)) return std::nullopt;
  QImage mask(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
  if (mask.isNull()) return std::nullopt;
  mask.fill(Qt::transparent);
  QPainter painter(&mask);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setTransform(QTransform(1, 0, 0, -1, 0, height));
  painter.fillPath(path, Qt::black);
  return mask;
}

namespace {

// Three passes of a box blur over `alpha` (`width` by `height`), close to a Gaussian of `radius`.
void blurAlpha(std::vector<float>& alpha, int width, int height, double radius) {
  const int box = std::max(1, static_cast<int>(std::lround(radius / 3)));
  std::vector<float> line;
  const auto pass = [&](int count, int length, auto at) {
    line.resize(static_cast<std::size_t>(length));
    for (int n = 0; n < count; ++n) {
      for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = at(n, i);
      double sum = 0;
      for (int i = -box; i <= box; ++i) sum += line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))];
      for (int i = 0; i < length; ++i) {
        at(n, i) = static_cast<float>(sum / (2 * box + 1));
        sum += line[static_cast<std::size_t>(std::min(i + box + 1, length - 1))];
        sum -= line[static_cast<std::size_t>(std::max(i - box, 0))];
      }
    }
  };
  for (int round = 0; round < 3; ++round) {
    pass(height, width, [&](int y, int x) -> float& { return alpha[static_cast<std::size_t>(y * width + x)]; });
    pass(width, height, [&](int x, int y) -> float& { return alpha[static_cast<std::size_t>(y * width + x)]; });
  }
}

}  // namespace

QImage makeDebugLabelImage(const QString& text) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(100);
  const QFontMetricsF metrics(font);
  const int flags = Qt::AlignLeft | Qt::AlignTop;
  const QSizeF textSize = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), flags, text).size();
  const QSize size(std::max(1, static_cast<int>(std::ceil(textSize.width()))),
                   std::max(1, static_cast<int>(std::ceil(textSize.height()))));

  // The shadow: the text in black, its coverage blurred.
  QImage coverage(size, QImage::Format_Alpha8);
  coverage.fill(0);
  {
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(QPointF(0, 0), QSizeF(size)), flags, text);
  }
  std::vector<float> alpha(static_cast<std::size_t>(size.width() * size.height()));
  for (int y = 0; y < size.height(); ++y) {
    const uchar* row = coverage.constScanLine(y);
    for (int x = 0; x < size.width(); ++x) alpha[static_cast<std::size_t>(y * size.width() + x)] = row[x] / 255.0f;
  }
  blurAlpha(alpha, size.width(), size.height(), 30.0);

  QImage label(size, QImage::Format_ARGB32_Premultiplied);
  const float box = 0.7f;
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(label.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      // Black shadow over the 70% black box: only the coverage adds up.
      const float shadow = alpha[static_cast<std::size_t>(y * size.width() + x)];
      const float a = shadow + box * (1 - shadow);
      row[x] = qRgba(0, 0, 0, static_cast<int>(std::lround(a * 255)));
    }
  }
  QPainter painter(&label);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(QPointF(0, 0), QSizeF(size)), flags, text);
  return label;
}

}  // namespace rimlo
