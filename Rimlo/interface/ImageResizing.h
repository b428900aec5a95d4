#pragma once
#include <QImage>
#include <QSizeF>
#include <optional>

namespace rimlo {

// The largest picture resizing makes: in pixels (a 16384 × 16384 picture, 1 GiB), and on a side.
inline constexpr double kMaxResizedPixels = 16384.0 * 16384.0;
inline constexpr double kMaxResizedSide = 32768.0;

// `image` drawn over the whole of a new premultiplied ARGB32 picture of `size` (each side truncated
// to whole pixels), with the source composition mode, smoothly scaled. None for an image without
// pixels, and for a size that is empty, not finite or larger than kMaxResizedPixels or kMaxResizedSide. Any thread.
std::optional<QImage> resized(const QImage& image, QSizeF size);

// `image` scaled uniformly to fit inside `size`: both sides times the smaller of the two ratios,
// rounded down, then resized(). None where resized() gives none (an image with no width or height
// among them). Any thread.
std::optional<QImage> resizedToFit(const QImage& image, QSizeF size);

}  // namespace rimlo
