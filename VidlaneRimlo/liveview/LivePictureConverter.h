#pragma once
#include <QImage>
#include <QSize>
#include <array>
#include <cstdint>
#include <vector>

#include "media/picture/ColorPicture.h"
#include "media/picture/SwsHandles.h"

namespace rimlo {

class MappedVideoFrame;

// Turns NV12 (video range) pictures into RGB32 images of the size they are painted at, scaling
// first, so a picture shown smaller than captured is never converted at full size. Corners can be
// rounded into the alpha of a premultiplied ARGB32 image, so painting it needs no clip path. Keeps its
// scaler, its scratch planes and a few output images between calls: while the sizes stay the
// same nothing is allocated. One thread at a time.
class LivePictureConverter {
 public:
  // How a picture is scaled. `box` averages every block of pixels exactly where the frame is a
  // whole multiple of the picture (1170 x 2532 shown at 390 x 844 is 3:1) and scales like `area`
  // otherwise (a box to a whole factor first would leave swscale an odd width, which costs it more
  // than the whole scaling). The others are swscale's filters of those names.
  enum class Filter { box, area, fastBilinear, bilinear };
  // The filter chosen by the conversion benchmark: the fastest whose pictures stay within a mean
  // colour difference (CIE94) of 1 of the bilinear ones the live view painted before; fast
  // bilinear is faster still but aliases (1.4 to 1.5).
  static constexpr Filter kDefaultFilter = Filter::box;

  explicit LivePictureConverter(Filter filter = kDefaultFilter) : filter_(filter) {}
  LivePictureConverter(const LivePictureConverter&) = delete;
  LivePictureConverter& operator=(const LivePictureConverter&) = delete;

  // Converts `frame` to `size` pixels: premultiplied ARGB32 with corners of `cornerRadius` pixels
  // made transparent (antialiased), or opaque RGB32 for 0. A null image when either size is empty
  // or the frame cannot be scaled. The image is the caller's to keep: the converter writes into its
  // memory again only once every copy of it is gone.
  QImage convert(const MappedVideoFrame& frame, QSize size, double cornerRadius = 0);

  // How many pictures were converted, for tests and benchmarks.
  std::uint64_t conversionCount() const { return conversions_; }

 private:
  QImage takeOutput(QSize size, QImage::Format format);
  // `source` box-reduced by `factor` into the scratch planes.
  Nv12View reduce(const Nv12View& source, int factor);
  bool scaleWithSwscale(const Nv12View& source, QImage& output, int flags);
  void roundCorners(QImage& image, double radius);

  const Filter filter_;
  OwnedSwsContext scaler_;
  std::vector<std::uint8_t> reducedLuma_, reducedChroma_;  // the box's reduced NV12 planes
  // Output images handed out; one whose only holder is this array is written again.
  std::array<QImage, 3> outputs_;
  std::size_t nextOutput_ = 0;
  // Coverage of one corner square (radius x radius, 0...255), made once per radius and size.
  std::vector<std::uint8_t> cornerCoverage_;
  int cornerPixels_ = 0;
  double cornerRadius_ = -1;
  std::uint64_t conversions_ = 0;
};

}  // namespace rimlo
