/*
 * Centres pictures of varying size in square frames with a black border, without scaling them.
 * place() takes a free frame from a pool, repaints it if the picture size changed, then copies
 * luma and chroma row by row. The returned frame stays in the pool, so whoever needs it beyond the
 * next call must hold a reference to its buffers.
 */
#include "media/writer/SquarePicture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace rimlo {

SquarePlacement placeInSquare(int side, int width, int height) {
  SquarePlacement placement;
  // A 3840x2160 picture in a square of 3840 gets lumaY 840 and chromaY 420. A side longer than the
  // square gives offset 0.
  placement.lumaX = std::max(0, (side - width) / 2);
  placement.lumaY = std::max(0, (side - height) / 2);
  placement.chromaX = placement.lumaX / 2;
  placement.chromaY = placement.lumaY / 2;
  return placement;
}

SquarePicture::SquarePicture(int side, AVPixelFormat format) : side_(side), format_(format) {
  // Chroma has half the resolution in both directions, so an odd side would not divide evenly.
  if (side <= 0 || side % 2 != 0) throw std::invalid_argument("a square side must be even and positive");
  if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_NV12)
    throw std::invalid_argument("square pictures are I420 or NV12");
}

SquarePicture::Pooled& SquarePicture::takeFrame() {
  // Round the pool, so a frame an encoder just let go is not the first one reused.
  for (std::size_t i = 0; i < pool_.size(); ++i) {
    Pooled& candidate = pool_[(next_ + i) % pool_.size()];
    // Writable means that the pool holds the only reference; a frame an encoder still refers to is
    // passed over. With 3 frames, next_ at 2 and frame 2 busy, a free frame 0 is taken and next_
    // becomes 1.
    if (av_frame_is_writable(candidate.frame.get())) {
      next_ = (next_ + i + 1) % pool_.size();
      return candidate;
    }
  }
  Pooled pooled;
  pooled.frame = OwnedFrame(av_frame_alloc());
  if (!pooled.frame) throw std::bad_alloc();
  pooled.frame->format = format_;
  pooled.frame->width = side_;
  pooled.frame->height = side_;
  // These only label the frame; place() copies the samples without converting colours.
  pooled.frame->color_range = AVCOL_RANGE_MPEG;
  pooled.frame->color_primaries = AVCOL_PRI_BT709;
  pooled.frame->color_trc = AVCOL_TRC_BT709;
  pooled.frame->colorspace = AVCOL_SPC_BT709;
  // Format and size must be set before this call. The rows it allocates may be longer than the
  // picture, hence the use of linesize throughout.
  if (av_frame_get_buffer(pooled.frame.get(), 0) < 0) throw std::bad_alloc();
  pool_.push_back(std::move(pooled));
  // The new frame is last, so the next search starts with the oldest one.
  next_ = 0;
  return pool_.back();
}

void SquarePicture::clear(AVFrame& frame) const {
  for (int y = 0; y < side_; ++y)
    std::memset(frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0], 16, side_);
  // NV12 has one chroma plane with Cb and Cr interleaved, side_ bytes a row; I420 has two planes
  // of half that width.
  const int planes = format_ == AV_PIX_FMT_NV12 ? 1 : 2;
  const int chromaBytes = format_ == AV_PIX_FMT_NV12 ? side_ : side_ / 2;
  for (int plane = 1; plane <= planes; ++plane) {
    for (int y = 0; y < side_ / 2; ++y)
      std::memset(frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane], 128, chromaBytes);
  }
}

AVFrame& SquarePicture::place(const MappedVideoFrame& picture) {
  Pooled& pooled = takeFrame();
  AVFrame& frame = *pooled.frame.get();
  const int width = picture.width();
  const int height = picture.height();
  // Pictures of equal size cover the same area, so the border from the previous use is still
  // black. After a size change, the edges of the old picture would show without clearing.
  if (pooled.heldWidth != width || pooled.heldHeight != height) {
    clear(frame);
    pooled.heldWidth = width;
    pooled.heldHeight = height;
  }
  const SquarePlacement at = placeInSquare(side_, width, height);
  // A picture larger than the square is cut about its centre.
  const int sourceX = std::max(0, (width - side_) / 2) & ~1;
  // Rounded down to even so that luma and chroma are cut at the same place: a height of 2166 in a
  // square of 2160 gives 3, then 2.
  const int sourceY = std::max(0, (height - side_) / 2) & ~1;
  const int copyWidth = std::min(width, side_);
  const int copyHeight = std::min(height, side_);
  for (int y = 0; y < copyHeight; ++y) {
    std::memcpy(frame.data[0] + static_cast<std::ptrdiff_t>(at.lumaY + y) * frame.linesize[0] + at.lumaX,
                picture.luma() + static_cast<std::ptrdiff_t>(sourceY + y) * picture.lumaStride() + sourceX, copyWidth);
  }
  // An odd size rounds up to include its last chroma sample, 5 luma columns giving 3, and the cap
  // keeps the copy inside the plane.
  const int chromaWidth = std::min((copyWidth + 1) / 2, side_ / 2 - at.chromaX);
  const int chromaHeight = std::min((copyHeight + 1) / 2, side_ / 2 - at.chromaY);
  for (int y = 0; y < chromaHeight; ++y) {
    // sourceX needs no halving here: half as many chroma samples, at two bytes each, make the same
    // byte offset. Being even, it lands on a Cb byte.
    const std::uint8_t* source =
        picture.chroma() + static_cast<std::ptrdiff_t>(sourceY / 2 + y) * picture.chromaStride() + sourceX;
    if (format_ == AV_PIX_FMT_NV12) {
      std::memcpy(frame.data[1] + static_cast<std::ptrdiff_t>(at.chromaY + y) * frame.linesize[1] + 2 * at.chromaX,
                  source, static_cast<std::size_t>(2 * chromaWidth));
      continue;
    }
    std::uint8_t* cb = frame.data[1] + static_cast<std::ptrdiff_t>(at.chromaY + y) * frame.linesize[1] + at.chromaX;
    std::uint8_t* cr = frame.data[2] + static_cast<std::ptrdiff_t>(at.chromaY + y) * frame.linesize[2] + at.chromaX;
    // Splits the interleaved pairs into the two planes: x = 3 reads bytes 6 and 7.
    for (int x = 0; x < chromaWidth; ++x) {
      cb[x] = source[2 * x];
      cr[x] = source[2 * x + 1];
    }
  }
  return frame;
}

}  // namespace rimlo
