#pragma once
#include <cstdint>

#include "media/picture/ColorPicture.h"

namespace rimlo {

// Writable NV12 planes (the shape of Nv12View); the caller owns the memory.
struct Nv12Planes {
  std::uint8_t* luma = nullptr;
  int lumaStride = 0;
  std::uint8_t* chroma = nullptr;
  int chromaStride = 0;
  int width = 0;
  int height = 0;

  Nv12View view() const { return {luma, lumaStride, chroma, chromaStride, width, height}; }
};

// The whole factor by which a `sourceWidth` x `sourceHeight` picture reduces to `width` x `height`
// (the same on both sides, at most 16), or 0 when there is none.
int wholeReductionFactor(int sourceWidth, int sourceHeight, int width, int height);

// Averages every `factor` x `factor` block of `source` into `target`, luma and colour alike; the
// target's size must be the source's divided by `factor` (see wholeReductionFactor). Where a side
// of the target is odd, its last colour samples average the source samples they cover. Any
// thread; the planes must not overlap.
void boxReduceNv12(const Nv12View& source, int factor, const Nv12Planes& target);

// Converts `source` (BT.601, video range: the conversion swscale makes by default) to pixels
// 0xffRRGGBB, `strideBytes` apart per row; each colour sample serves its two by two pixels.
void rgb32FromNv12(const Nv12View& source, std::uint32_t* pixels, int strideBytes);

}  // namespace rimlo
