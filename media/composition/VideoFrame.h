#pragma once
#include <memory>

#include <QImage>

extern "C" {
#include <libavutil/frame.h>
}

namespace rimlo {

// An output frame or a render context's buffer: premultiplied BGRA in memory (QImage's
// Format_ARGB32_Premultiplied on a little-endian machine). Shared; whoever writes into it holds
// the only reference.
using PixelBuffer = std::shared_ptr<QImage>;

// A source frame handed to a compositor: a decoded picture (libavcodec's frame, YUV, shared and
// never written) or, in place of a missing one, a render context's buffer. Exactly one is set.
struct CompositionSourceFrame {
  std::shared_ptr<const AVFrame> decoded;
  PixelBuffer picture;

  // The picture's size in pixels.
  int width() const { return decoded ? decoded->width : picture->width(); }
  int height() const { return decoded ? decoded->height : picture->height(); }
};

// Shares libavcodec's frame: a new reference to its buffers, freed with the last copy.
std::shared_ptr<const AVFrame> shareDecodedFrame(const AVFrame& frame);

}  // namespace rimlo
