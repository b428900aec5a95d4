#include "VidlaneRimlo/compositing/ScreenScaler.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace rimlo {

ScreenScaler::~ScreenScaler() {
  sws_freeContext(context_);
}

const QImage& ScreenScaler::scale(const CompositionSourceFrame& frame, const MediaRect& crop, QSize size) {
  const int frameWidth = frame.width();
  const int frameHeight = frame.height();
  // Whole pixels of the frame, y down.
  const int left = std::clamp(static_cast<int>(std::floor(crop.x)), 0, frameWidth);
  const int right = std::clamp(static_cast<int>(std::ceil(crop.x + crop.width)), 0, frameWidth);
  const int top = std::clamp(static_cast<int>(std::floor(frameHeight - crop.y - crop.height)), 0, frameHeight);
  const int bottom = std::clamp(static_cast<int>(std::ceil(frameHeight - crop.y)), 0, frameHeight);
  if (right <= left || bottom <= top || size.isEmpty()) return none_;

  AVPixelFormat format = AV_PIX_FMT_BGRA;
  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  if (frame.decoded) {
    const AVFrame& f = *frame.decoded;
    format = static_cast<AVPixelFormat>(f.format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) return none_;
    for (int plane = 0; plane < 4 && f.data[plane] != nullptr; ++plane) {
      const bool chroma = plane == 1 || plane == 2;
      const int x = chroma ? (left >> descriptor->log2_chroma_w) : left;
      const int y = chroma ? (top >> descriptor->log2_chroma_h) : top;
      const int step = descriptor->comp[0].step;  // bytes per pixel of one plane
      const int bytes = (plane == 0 || !chroma) ? std::max(1, step) : std::max(1, descriptor->comp[1].step);
      planes[plane] = f.data[plane] + static_cast<std::ptrdiff_t>(y) * f.linesize[plane] + x * bytes;
      strides[plane] = f.linesize[plane];
    }
  } else {
    const QImage& picture = *frame.picture;
    planes[0] = picture.constBits() + static_cast<std::ptrdiff_t>(top) * picture.bytesPerLine() + left * 4;
    strides[0] = static_cast<int>(picture.bytesPerLine());
  }
  const int width = right - left;
  const int height = bottom - top;
  context_ = sws_getCachedContext(context_, width, height, format, size.width(), size.height(), AV_PIX_FMT_BGRA,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (context_ == nullptr) return none_;
  if (picture_.size() != size) picture_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  if (picture_.isNull()) return none_;
  std::uint8_t* out[4] = {picture_.bits(), nullptr, nullptr, nullptr};
  const int outStrides[4] = {static_cast<int>(picture_.bytesPerLine()), 0, 0, 0};
  sws_scale(context_, planes, strides, 0, height, out, outStrides);
  return picture_;
}

}  // namespace rimlo
