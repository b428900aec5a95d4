/*
 * Hands out drawing buffers and takes them back through the PixelBuffer's deleter. The deleter
 * holds the pool weakly, so a buffer may outlive the context and is then just freed. The mutex
 * covers the idle list, not the making of an image.
 */
#include "media/composition/VideoCompositionRenderContext.h"

#include <algorithm>
#include <cmath>

namespace rimlo {

struct VideoCompositionRenderContext::Private {};

VideoCompositionRenderContext::VideoCompositionRenderContext(Private, QSize size, std::size_t keptBuffers)
    : size_(size), pool_(std::make_shared<Pool>()) {
  pool_->kept = keptBuffers;
}

QSize VideoCompositionRenderContext::evenPixelSize(MediaSize renderSize) {
  // Halving, rounding and doubling gives the nearest even number: 1081 becomes 1082, as 540.5
  // rounds up, and 1080.9 becomes 1080. Larger sides are cut to 16384.
  const auto even = [](double side) {
    if (!std::isfinite(side) || side < 2) return 2;
    return 2 * static_cast<int>(std::lround(std::min(side, 16384.0) / 2));
  };
  return {even(renderSize.width), even(renderSize.height)};
}

std::shared_ptr<VideoCompositionRenderContext> VideoCompositionRenderContext::make(MediaSize renderSize,
                                                                                   std::size_t keptBuffers) {
  return std::make_shared<VideoCompositionRenderContext>(Private{}, evenPixelSize(renderSize), keptBuffers);
}

PixelBuffer VideoCompositionRenderContext::newPixelBuffer() {
  QImage image;
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      image = std::move(pool_->idle.back());
      pool_->idle.pop_back();
    }
  }
  if (image.isNull()) image = QImage(size_, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return nullptr;
  std::weak_ptr<Pool> pool = pool_;
  return PixelBuffer(new QImage(std::move(image)), [pool](QImage* buffer) {
    if (auto kept = pool.lock()) {
      std::lock_guard lock(kept->mutex);
      // An image whose pixels are still shared with a QImage copy stays out of the pool.
      if (kept->idle.size() < kept->kept && buffer->isDetached()) kept->idle.push_back(std::move(*buffer));
    }
    delete buffer;
  });
}

}  // namespace rimlo
