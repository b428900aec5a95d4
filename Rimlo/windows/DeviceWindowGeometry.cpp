/*
 * Works out the device window's size and place as pure functions over rectangles whose y axis
 * grows upwards; nothing is kept between calls. For a drag, resizeEdge() names the zone under a
 * point, resizedSize() turns the pointer's offset into a size at the aspect ratio, and
 * resizedOrigin() places that size so that the side opposite the grip stays put. Limits are
 * applied separately by fitIntoVisibleScreen(), which fitScreenFrame() also builds on. Turning,
 * zooming and restoring compute a size first and then a position, mostly through centredOn().
 * Functions that take an aspect divide by its sides, so both must be non-zero.
 */
#include "Rimlo/windows/DeviceWindowGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "Rimlo/windows/DeviceToolbarPanel.h"

namespace rimlo::devicewindow {

// The bottom edge in Qt's coordinates becomes the origin here, with its sign flipped. A Qt
// rectangle at y 100 and 300 high gets y -(100 + 300) = -400; applied again, -(-400 + 300) = 100
// restores it.
QRectF fromQt(const QRectF& rect) {
  return QRectF(rect.x(), -(rect.y() + rect.height()), rect.width(), rect.height());
}

QRectF toQt(const QRectF& rect) {
  // The reflection is its own inverse.
  return fromQt(rect);
}

// The result scales with the shorter side, so turning the window leaves its corner zones the same
// size. A 300 x 600 iPhone window gets 0.15 * 300 = 45, a 600 x 800 iPad window 0.06 * 600 = 36.
double cornerSize(std::optional<DeviceModel::Family> family, QSizeF size) {
  const double shorter = std::min(size.width(), size.height());
  if (family == DeviceModel::Family::iPhone || family == DeviceModel::Family::iPod) return kPhoneCornerFactor * shorter;
  if (family == DeviceModel::Family::iPad) return kPadCornerFactor * shorter;
  return kPlainCornerSize;
}

// Distance to a corner is the sum of the horizontal and vertical gaps, so each corner zone is a
// diagonal band. With `corner` 40, the point (10, 15) is 25 from the bottom left and falls in that
// zone, while (5, 5) is 10 away, under half of 40, and has none.
std::optional<ResizeEdge> resizeEdge(QPointF point, QSizeF size, double corner) {
  const double x = point.x(), y = point.y(), w = size.width(), h = size.height();
  if (x < 0 || x > w || y < 0 || y > h) return std::nullopt;
  const struct {
    double distance;
    ResizeEdge zone;
  } corners[] = {
      {x + y, ResizeEdge::bottomLeft},
      {(w - x) + y, ResizeEdge::bottomRight},
      {x + (h - y), ResizeEdge::topLeft},
      {(w - x) + (h - y), ResizeEdge::topRight},
  };
  // Corners go before edges because they overlap: with `corner` 40, the point (5, 30) is within
  // the left margin too, but must resize from the bottom left.
  for (const auto& candidate : corners) {
    if (candidate.distance >= corner) continue;
    // The tip of the band, nearest the corner point, belongs to no zone.
    if (candidate.distance < corner / 2) return std::nullopt;
    return candidate.zone;
  }
  if (x < kEdgeMargin) return ResizeEdge::left;
  if (w - x < kEdgeMargin) return ResizeEdge::right;
  if (y < kEdgeMargin) return ResizeEdge::bottom;
  if (h - y < kEdgeMargin) return ResizeEdge::top;
  return ResizeEdge::interior;
}

// An edge drives one side and the aspect gives the other. A corner computes both candidates and
// takes the smaller: at aspect 1:2 from 200 x 400, a top right drag by (30, 20) gives 210 x 420 by
// height and 230 x 460 by width, so 210 x 420 wins. No minimum or screen limit is applied here.
QSizeF resizedSize(ResizeEdge zone, QPointF delta, QSizeF aspect, const QRectF& start) {
  const double ax = aspect.width(), ay = aspect.height(), dx = delta.x(), dy = delta.y();
  const double w0 = start.width(), h0 = start.height();
  const auto byHeight = [&](double h) { return QSizeF(h * ax / ay, h); };
  const auto byWidth = [&](double w) { return QSizeF(w, w * ay / ax); };
  switch (zone) {
    case ResizeEdge::top:
      return byHeight(h0 + dy);
    case ResizeEdge::bottom:
      return byHeight(h0 - dy);
    case ResizeEdge::right:
      return byWidth(w0 + dx);
    case ResizeEdge::left:
      return byWidth(w0 - dx);
    case ResizeEdge::interior:
      return start.size();
    default:
      break;
  }
  const bool growsRight = zone == ResizeEdge::topRight || zone == ResizeEdge::bottomRight;
  const bool growsUp = zone == ResizeEdge::topLeft || zone == ResizeEdge::topRight;
  const QSizeF a = byHeight(growsUp ? h0 + dy : h0 - dy);
  const QSizeF b = byWidth(growsRight ? w0 + dx : w0 - dx);
  return b.width() * b.height() > a.width() * a.height() ? a : b;
}

// An edge drag also changes the other dimension through the aspect, and that change is split
// evenly about the middle. Dragging the left edge from x 100, width 200 to width 260 gives x = 100
// + 200 - 260 = 40, so the right edge stays at 300.
QPointF resizedOrigin(ResizeEdge zone, QSizeF size, const QRectF& start, bool aboutCentre) {
  const double x0 = start.x(), y0 = start.y(), w0 = start.width(), h0 = start.height();
  const double w = size.width(), h = size.height();
  const double midX = x0 + (w0 - w) / 2, midY = y0 + (h0 - h) / 2;
  if (aboutCentre) return QPointF(midX, midY);
  switch (zone) {
    case ResizeEdge::top:
      return QPointF(midX, y0);
    case ResizeEdge::topRight:
      return QPointF(x0, y0);
    case ResizeEdge::right:
      return QPointF(x0, midY);
    case ResizeEdge::bottomRight:
      return QPointF(x0, y0 + h0 - h);
    case ResizeEdge::bottom:
      return QPointF(midX, y0 + h0 - h);
    case ResizeEdge::bottomLeft:
      return QPointF(x0 + w0 - w, y0 + h0 - h);
    case ResizeEdge::left:
      return QPointF(x0 + w0 - w, midY);
    case ResizeEdge::topLeft:
      return QPointF(x0 + w0 - w, y0);
    case ResizeEdge::interior:
      break;
  }
  return QPointF(x0, y0);
}

// The minimum is tested first and returns at once, so it wins over the screen's limits. The width
// limit comes before the height limit, which then tests the recomputed height: at aspect 1:2, 1000
// x 2000 on 800 usable points by 1000 becomes 800 x 1600, then 500 x 1000. The absolute values let
// a negative portrait size, from a drag past the opposite side, still end at the minimum width.
QSizeF fitIntoVisibleScreen(QSizeF size, QSizeF aspect, std::optional<QSizeF> visibleSize) {
  const double ax = aspect.width(), ay = aspect.height();
  double w = size.width(), h = size.height();
  if (std::abs(h) > std::abs(w) && w < kMinimumSide) return QSizeF(kMinimumSide, kMinimumSide * ay / ax);
  if (h < kMinimumSide) return QSizeF(kMinimumSide * ax / ay, kMinimumSide);
  if (!visibleSize) return QSizeF(w, h);
  const double vw = visibleSize->width();
  const double vh = visibleSize->height() - DeviceToolbarPanel::kVerticalReserve;
  if (w > vw) {
    w = vw;
    h = vw * ay / ax;
  }
  if (h > vh) return QSizeF(vh * ax / ay, vh);
  return QSizeF(w, h);
}

// Only the proportions come from `defaultSize`. A saved 300 x 600 with a default of 390 x 844
// keeps its height and gets the width 600 / 844 * 390 = 277.3, rounded up to 278. A square saved
// frame is treated as portrait, and an empty default size leaves the frame as it was, which also
// avoids dividing by zero.
QRectF restoredFrame(const QRectF& saved, QSizeF defaultSize) {
  const double longer = std::max(defaultSize.width(), defaultSize.height());
  const double shorter = std::min(defaultSize.width(), defaultSize.height());
  if (longer <= 0) return saved;
  if (saved.height() < saved.width()) {
    return QRectF(saved.x(), saved.y(), saved.width(), std::ceil(saved.width() / longer * shorter));
  }
  return QRectF(saved.x(), saved.y(), std::ceil(saved.height() / longer * shorter), saved.height());
}

namespace {
// The gap between two rectangles, zero along an axis on which they overlap; gaps of 30 and 40 give
// 50.
double distanceBetween(const QRectF& a, const QRectF& b) {
  const double dx = std::max({0.0, b.left() - a.right(), a.left() - b.right()});
  const double dy = std::max({0.0, b.top() - a.bottom(), a.top() - b.bottom()});
  return std::hypot(dx, dy);
}
}  // namespace

QRectF placedOnNearestScreen(const QRectF& frame, const std::vector<QRectF>& screens) {
  if (screens.empty()) return frame;
  const QRectF* nearest = nullptr;
  double best = std::numeric_limits<double>::infinity();
  for (const QRectF& screen : screens) {
    // Any overlap, however small, keeps the frame where it is, even if most of it is off the
    // screen.
    if (screen.intersects(frame)) return frame;
    if (const double distance = distanceBetween(frame, screen); distance < best) {
      best = distance;
      nearest = &screen;
    }
  }
  // Inside the screen, as far as it fits; a frame larger than the screen keeps its size.
  const double x = std::clamp(frame.x(), nearest->left(), std::max(nearest->left(), nearest->right() - frame.width()));
  // In these coordinates top() is the smaller y, so it is the screen's lower edge. The inner max
  // keeps the upper bound from falling below the lower one, which std::clamp requires; an
  // oversized frame therefore lines up with the lower left corner.
  const double y = std::clamp(frame.y(), nearest->top(), std::max(nearest->top(), nearest->bottom() - frame.height()));
  return QRectF(x, y, frame.width(), frame.height());
}

QRectF centredOn(const QRectF& frame, QSizeF size) {
  return QRectF(frame.x() + (frame.width() - size.width()) / 2, frame.y() + (frame.height() - size.height()) / 2,
                size.width(), size.height());
}

QSizeF zoomBaseSize(QSizeF raw, QSizeF windowSize) {
  return windowSize.width() <= windowSize.height() ? raw : raw.transposed();
}

// The factor is device pixels per millimetre over screen points per millimetre. At 254 pixels per
// inch (10 per mm) on a screen of 1600 points over 400 mm (4 per mm) it is 2.5, so a base 1000
// wide becomes 400 points, or 100 mm. A width of 0 mm gives factor 0 and a width of 0 points an
// infinite one; both return none.
std::optional<QSizeF> physicalSize(QSizeF base, double pixelsPerInch, double screenWidthPoints, double screenWidthMm) {
  const double factor = (pixelsPerInch / kMillimetresPerInch) / (screenWidthPoints / screenWidthMm);
  if (!std::isfinite(factor) || factor <= 0) return std::nullopt;
  return QSizeF(base.width() / factor, base.height() / factor);
}

QSizeF pointAccurateSize(QSizeF base, double screenScale) {
  return QSizeF(base.width() / screenScale, base.height() / screenScale);
}

// The whole base, frame picture included, scales by the video's share of the model's pixels: a 600
// wide video of a 1200 pixel wide model halves it.
QSizeF pixelAccurateSize(QSizeF base, double videoWidth, DeviceModel::PixelSize pixels, bool portraitWindow) {
  const double factor = videoWidth / (portraitWindow ? pixels.width : pixels.height);
  return QSizeF(base.width() * factor, base.height() * factor);
}

// The multiplier deliberately overshoots the screen, so that fitIntoVisibleScreen() cuts the size
// down to the largest that fits.
QRectF fitScreenFrame(QSizeF base, QSizeF aspect, const QRectF& visible) {
  const QSizeF size = fitIntoVisibleScreen(base * kFitScreenMultiplier, aspect, visible.size());
  // Centred in the visible frame itself, so that a panel at the screen's bottom or left does not
  // push the window off the other side.
  return QRectF(visible.x() + (visible.width() - size.width()) / 2,
                visible.y() + (visible.height() - size.height()) / 2, size.width(), size.height());
}

QSizeF defaultContentSize(std::optional<QSizeF> imageSize, DeviceModel::PixelSize pixels, double screenScale) {
  const QSizeF raw = imageSize && !imageSize->isEmpty() ? *imageSize : QSizeF(pixels.width, pixels.height);
  return QSizeF(raw.width() / screenScale, raw.height() / screenScale);
}

// Every orientation except portrait gives a landscape frame. A 300 x 600 frame at (100, 100) turns
// into 600 x 300 at (-50, 250), and turning it to the same orientation again changes nothing.
QRectF rotatedFrame(const QRectF& frame, DeviceOrientation orientation) {
  const double longer = std::max(frame.width(), frame.height());
  const double shorter = std::min(frame.width(), frame.height());
  const QSizeF size = orientation == DeviceOrientation::portrait ? QSizeF(shorter, longer) : QSizeF(longer, shorter);
  return centredOn(frame, size);
}

QRectF rotationSquare(const QRectF& target) {
  const double side = std::max(target.width(), target.height());
  return centredOn(target, QSizeF(side, side));
}

// Gaps are not refilled: 2 and 5 give 6. The list is taken by value, so sorting leaves the
// caller's order alone.
int nextDuplicateIndex(std::vector<int> indexes) {
  if (indexes.empty()) return 2;
  std::sort(indexes.begin(), indexes.end());
  return indexes.back() + 1;
}

QPointF duplicateArcPoint(QPointF origin, double progress) {
  // From the angle pi down to 0 about (X + 50, Y): over the top point (X + 50, Y + 50).
  const double angle = std::numbers::pi * (1 - std::clamp(progress, 0.0, 1.0));
  // At progress 0 the cosine is -1 and cancels the radius, giving `origin` itself; at 1 it adds a
  // second radius. Because progress is clamped, a spring that overshoots 1 rests at the end point.
  return QPointF(origin.x() + kDuplicateArcRadius + kDuplicateArcRadius * std::cos(angle),
                 origin.y() + kDuplicateArcRadius * std::sin(angle));
}

}  // namespace rimlo::devicewindow
