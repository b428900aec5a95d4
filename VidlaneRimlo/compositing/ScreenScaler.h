#pragma once
#include <QImage>

#include "media/composition/VideoFrame.h"
#include "media/core/MediaGeometry.h"

struct SwsContext;

namespace rimlo {

// Crops a source frame, converts it from its format (YUV from the decoder, or our BGRA) and scales
// it in one libswscale call into a picture of the size it takes on the output. The picture is the
// scaler's own, reused from frame to frame. One thread (a compositor's rendering queue).
class ScreenScaler {
 public:
  ScreenScaler() = default;
  ~ScreenScaler();
  ScreenScaler(const ScreenScaler&) = delete;
  ScreenScaler& operator=(const ScreenScaler&) = delete;

  // `crop` in the frame's y-up coordinates, cut to the frame; `size` at least 1 by 1. Null image
  // when the crop is empty or the frame's format cannot be converted. Valid until the next call.
  const QImage& scale(const CompositionSourceFrame& frame, const MediaRect& crop, QSize size);

 private:
  SwsContext* context_ = nullptr;
  QImage picture_;
  QImage none_;
};

}  // namespace rimlo
