#pragma once
#include <optional>

#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QTransform>

#include "media/core/MediaGeometry.h"

class QPainter;

// The picture operations the frame compositors build their frames from. Coordinates are those of
// the composed output: origin at the lower left, y growing upwards; a positive angle (radians)
// turns a picture clockwise as seen in the output. Pictures are premultiplied BGRA QImages; they
// are converted to Qt's y-down coordinates once, where a recipe is drawn.
namespace rimlo {

// x' = a x + c y + tx, y' = b x + d y + ty. Plain value.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
  static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Counter-clockwise by `radians` in y-up space.
  static AffineTransform rotation(double radians);
  // This transform, then `next`.
  AffineTransform then(const AffineTransform& next) const;
  MediaRect boundingBox(const MediaRect& rect) const;
};

// What a picture will be: a source (a picture, or only its size when the pixels come at render),
// the part of it cropped (in the source's own coordinates) and the affine transform that places
// it. The operations only extend the recipe; pixels are produced once, when it is drawn. Plain
// value; copies share the source picture.
class PictureRecipe {
 public:
  PictureRecipe() = default;
  // The whole of `picture`, at (0, 0).
  static PictureRecipe of(QImage picture);
  // A picture of `size` whose pixels are given when it is drawn (a decoded frame).
  static PictureRecipe ofSize(MediaSize size);

  const QImage& source() const { return source_; }
  MediaSize sourceSize() const { return sourceSize_; }
  const MediaRect& crop() const { return crop_; }
  const AffineTransform& transform() const { return transform_; }
  // The bounding box of the cropped picture where the transform puts it.
  MediaRect extent() const { return transform_.boundingBox(crop_); }

  // Only what lies inside `rect` (source coordinates) remains; the origin does not move.
  PictureRecipe cropped(const MediaRect& rect) const;
  PictureRecipe transformed(const AffineTransform& next) const;
  PictureRecipe translated(double dx, double dy) const { return transformed(AffineTransform::translation(dx, dy)); }
  // About the centre of the extent, which stays where it is.
  PictureRecipe scaledAroundCenter(double x, double y) const;
  PictureRecipe rotatedAroundCenter(double radians) const;
  // Scaled about the centre so that the extent grows by `dx` and `dy`.
  PictureRecipe expandedAroundCenter(double dx, double dy) const;
  PictureRecipe scaledAroundCenter(double factor) const;

  // Qt's transform from the source picture's pixels (y down) to an output `outputHeight` high
  // (y down).
  QTransform painterTransform(double outputHeight) const;
  // The crop in the source picture's pixels (y down).
  QRectF painterSourceRect() const;
  // Draws the cropped source into `painter`, whose device is the output `outputHeight` high, or
  // a part of it `device` maps the output into (a translation for a layer); smooth filtering
  // when asked.
  void draw(QPainter& painter, double outputHeight, bool smooth, const QTransform& device = QTransform()) const;
  // The recipe drawn into a new transparent picture of `size`.
  QImage render(QSize size, bool smooth = true) const;

 private:
  QImage source_;
  MediaSize sourceSize_;
  MediaRect crop_;
  AffineTransform transform_;
};

// The largest rectangle of `aspectRatio`'s proportions centred inside `bounds`.
MediaRect makeRectWithAspectRatioInsideRect(MediaSize aspectRatio, const MediaRect& bounds);

// `picture` filling a canvas of `size` without distortion: its centred crop of the canvas's
// proportions, scaled, moved to start at (0, 0).
PictureRecipe makeTemplateBackground(const QImage& picture, MediaSize size);

// A bitmap of `width` by `height` with `path` (y-up coordinates) filled opaque black and the rest
// transparent; nothing for a size that is not a finite positive whole number of pixels.
std::optional<QImage> makeRoundedRectMask(const QPainterPath& path, double width, double height);

// A label of `text` (lines split at "\n"): white 100-pixel system font on a box of 70% opaque
// black as large as the text, the text over its shadow (black, a blurred copy, radius 30).
QImage makeDebugLabelImage(const QString& text);

}  // namespace rimlo
