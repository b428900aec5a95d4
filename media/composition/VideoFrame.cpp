#include "media/composition/VideoFrame.h"

#include <new>

namespace rimlo {

std::shared_ptr<const AVFrame> shareDecodedFrame(const AVFrame& frame) {
  AVFrame* copy = av_frame_clone(&frame);
  if (copy == nullptr) throw std::bad_alloc();
  return std::shared_ptr<const AVFrame>(copy, [](const AVFrame* f) {
    auto* owned = const_cast<AVFrame*>(f);
    av_frame_free(&owned);
  });
}

}  // namespace rimlo
