#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <QSize>

#include "media/composition/VideoFrame.h"
#include "media/core/MediaGeometry.h"

namespace rimlo {

// Where a compositor draws: the render size and a pool of output buffers of that size. A buffer
// goes back to the pool when its last reference goes, holding what was last drawn into it (a
// compositor clears what it does not cover). Thread-safe; held by shared_ptr. The pool keeps at
// most `keptBuffers` idle buffers; more are made while that many are in use.
class VideoCompositionRenderContext : public std::enable_shared_from_this<VideoCompositionRenderContext> {
 public:
  // `renderSize` rounded to even whole pixels (at least 2 by 2), as the encoders need.
  static std::shared_ptr<VideoCompositionRenderContext> make(MediaSize renderSize, std::size_t keptBuffers = 8);

  // The render size rounded as above.
  static QSize evenPixelSize(MediaSize renderSize);

  QSize size() const { return size_; }
  // A buffer of size(); null when no memory can be had.
  PixelBuffer newPixelBuffer();

  struct Private;
  VideoCompositionRenderContext(Private, QSize size, std::size_t keptBuffers);

 private:
  struct Pool {
    std::mutex mutex;
    std::vector<QImage> idle;  // guarded by mutex
    std::size_t kept = 0;
  };
  const QSize size_;
  const std::shared_ptr<Pool> pool_;
};

}  // namespace rimlo
