#pragma once
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/liveview/DeviceOrientation.h"

// The device window's geometry rules, pure and callable from any thread. Rectangles here are in
// desktop points with the origin at the bottom left and y growing upwards: x(), y() of a QRectF is
// its bottom-left corner. `toQt()` and `fromQt()` convert from and to the desktop's own top-left
// coordinates (a reflection about y = 0, the same for every window and screen).
namespace rimlo::devicewindow {

// The zone of a window under a point.
enum class ResizeEdge { top, topRight, right, bottomRight, bottom, bottomLeft, left, topLeft, interior };

inline constexpr double kPhoneCornerFactor = 0.15;  // iPhone and iPod frames
inline constexpr double kPadCornerFactor = 0.06;    // iPad frames
inline constexpr double kPlainCornerSize = 20;      // other frames, or no frame
inline constexpr double kEdgeMargin = 10;
inline constexpr double kMinimumSide = 180;
// A new window on a visible frame lower than this starts at physical size.
inline constexpr double kDefaultSizeThreshold = 1100;
inline constexpr double kMillimetresPerInch = 25.4;
inline constexpr double kFitScreenMultiplier = 100;
inline constexpr double kDuplicateArcRadius = 50;
inline constexpr double kDuplicateOffset = 100;
inline constexpr int kDuplicateAnimationMs = 330;

QRectF fromQt(const QRectF& rect);
QRectF toQt(const QRectF& rect);

// The corner zone's size for a window of `size` whose frame is of `family` (none: no frame).
double cornerSize(std::optional<DeviceModel::Family> family, QSizeF size);
// The zone of `point` (window coordinates, bottom-left origin) in a window of `size`; none outside
// the window and in the part of a corner band nearest the window's corner point.
std::optional<ResizeEdge> resizeEdge(QPointF point, QSizeF size, double cornerSize);

// The size an edge or corner drag by `delta` gives from `startFrame`, keeping `aspect` (ax, ay).
// A corner follows the pointer component that gives the smaller window (the width on a tie).
QSizeF resizedSize(ResizeEdge zone, QPointF delta, QSizeF aspect, const QRectF& startFrame);
// Where a window of `size` resized through `zone` from `startFrame` stands: the opposite side or
// corner stays, or, `aboutCentre`, the centre does.
QPointF resizedOrigin(ResizeEdge zone, QSizeF size, const QRectF& startFrame, bool aboutCentre);
// `size` kept at least 180 points on its shorter side and, on a screen whose visible frame is
// `visibleSize`, within its width and its height less the toolbar's reserve, at `aspect`.
QSizeF fitIntoVisibleScreen(QSizeF size, QSizeF aspect, std::optional<QSizeF> visibleSize);

// A saved frame brought back: its position and longer side kept, the default size's proportions in
// its own orientation, the other side rounded up to a whole point.
QRectF restoredFrame(const QRectF& saved, QSizeF defaultSize);
// `frame` moved onto the nearest of `screens` (their available areas) when it touches none of
// them; unchanged otherwise, and when there are no screens.
QRectF placedOnNearestScreen(const QRectF& frame, const std::vector<QRectF>& screens);

// A frame of `size` with the same centre as `frame`.
QRectF centredOn(const QRectF& frame, QSizeF size);
// The zoom base: `raw` (the frame picture's or the screen's size, portrait) turned to the window's
// orientation.
QSizeF zoomBaseSize(QSizeF raw, QSizeF windowSize);
// Physical size: none when the screen's width in millimetres or points, or the density, gives no
// finite positive factor.
std::optional<QSizeF> physicalSize(QSizeF base, double pixelsPerInch, double screenWidthPoints, double screenWidthMm);
QSizeF pointAccurateSize(QSizeF base, double screenScale);
// One captured pixel per point: `videoWidth` over the model's pixel width (portrait window) or
// pixel height (landscape window).
QSizeF pixelAccurateSize(QSizeF base, double videoWidth, DeviceModel::PixelSize pixels, bool portraitWindow);
// The largest frame at `aspect` inside the visible frame, centred in it.
QRectF fitScreenFrame(QSizeF base, QSizeF aspect, const QRectF& visibleFrame);

// The default content size: the frame picture's size (else the screen's pixels) over the scale.
QSizeF defaultContentSize(std::optional<QSizeF> imageSize, DeviceModel::PixelSize pixels, double screenScale);

// The frame a turn ends in: the same centre, the sides ordered for `orientation`.
QRectF rotatedFrame(const QRectF& frame, DeviceOrientation orientation);
// The square a timed turn holds meanwhile: the target's longer side, the same centre.
QRectF rotationSquare(const QRectF& target);

// The next duplicate index after `indexes` (any order): the largest + 1, 2 for none.
int nextDuplicateIndex(std::vector<int> indexes);
// The duplicate's origin at `progress` (0...1) along the half circle over `origin` to 100 points
// right of it.
QPointF duplicateArcPoint(QPointF origin, double progress);

}  // namespace rimlo::devicewindow
