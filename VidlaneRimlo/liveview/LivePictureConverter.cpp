#include "VidlaneRimlo/liveview/LivePictureConverter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/core/SampleBuffer.h"

namespace rimlo {

LivePictureConverter::~LivePictureConverter() {
  sws_freeContext(context_);
}

const QImage& LivePictureConverter::convert(const MappedVideoFrame& frame, QSize size) {
  if (frame.width() <= 0 || frame.height() <= 0 || size.isEmpty()) return empty_;
  // QImage::Format_RGB32 is 0xffRRGGBB in native order: B, G, R, X bytes on little-endian machines.
  static constexpr AVPixelFormat kOutputFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
  context_ = sws_getCachedContext(context_, frame.width(), frame.height(), AV_PIX_FMT_NV12, size.width(), size.height(),
                                  kOutputFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!context_) return empty_;
  if (output_.size() != size) output_ = QImage(size, QImage::Format_RGB32);
  // Writing through bits() of an image shared with a painter would detach (allocate) it; the view
  // hands out only this reference and paints it before converting again.
  const std::uint8_t* source[4] = {frame.luma(), frame.chroma(), nullptr, nullptr};
  const int sourceStrides[4] = {frame.lumaStride(), frame.chromaStride(), 0, 0};
  std::uint8_t* destination[4] = {output_.bits(), nullptr, nullptr, nullptr};
  const int destinationStrides[4] = {static_cast<int>(output_.bytesPerLine()), 0, 0, 0};
  sws_scale(context_, source, sourceStrides, 0, frame.height(), destination, destinationStrides);
  ++conversions_;
  return output_;
}

}  // namespace rimlo
