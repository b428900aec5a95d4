#pragma once
#include <QImage>
#include <QSize>
#include <cstdint>

struct SwsContext;

namespace rimlo {

class MappedVideoFrame;

// Turns NV12 (video range) pictures into RGB32 images of the size they are painted at, scaling in
// the same pass, so a picture shown smaller than captured is never converted at full size. Keeps
// its scaler and its output image between calls: while the sizes stay the same nothing is allocated.
// One thread at a time (the live view's: the GUI thread).
class LivePictureConverter {
 public:
  LivePictureConverter() = default;
  ~LivePictureConverter();
  LivePictureConverter(const LivePictureConverter&) = delete;
  LivePictureConverter& operator=(const LivePictureConverter&) = delete;

  // Converts `frame` to `size` pixels; returns the image, valid until the next call (it is the
  // converter's own buffer). A null image when either size is empty.
  const QImage& convert(const MappedVideoFrame& frame, QSize size);

  // The last converted picture (null before the first).
  const QImage& image() const { return output_; }

  // How many pictures were converted, for tests and benchmarks.
  std::uint64_t conversionCount() const { return conversions_; }

 private:
  SwsContext* context_ = nullptr;
  QImage output_;
  QImage empty_;
  std::uint64_t conversions_ = 0;
};

}  // namespace rimlo
