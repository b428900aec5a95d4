#pragma once
#include <cstdint>
#include <vector>

namespace rimlo {

// A read-only view of a bi-planar 4:2:0 Y'CbCr picture (NV12, video range): a luma plane of
// width x height bytes and an interleaved Cb/Cr plane of half the width and height (rounded up).
// The view owns nothing; the planes must outlive it.
struct Nv12View {
  const std::uint8_t* luma = nullptr;
  int lumaStride = 0;
  const std::uint8_t* chroma = nullptr;
  int chromaStride = 0;
  int width = 0;
  int height = 0;

  bool isEmpty() const { return luma == nullptr || chroma == nullptr || width <= 0 || height <= 0; }
};

// A picture of float samples, `channels` per pixel, rows top to bottom. RGB pictures hold values
// in 0...1; Lab pictures hold L* in 0...100 and a*, b* around 0; a difference picture has one channel.
struct ColorPicture {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<float> samples;  // width * height * channels

  ColorPicture() = default;
  ColorPicture(int width, int height, int channels)
      : width(width),
        height(height),
        channels(channels),
        samples(static_cast<std::size_t>(width) * height * channels, 0.0f) {}

  bool isEmpty() const { return width <= 0 || height <= 0; }
  float* pixel(int x, int y) { return samples.data() + (static_cast<std::size_t>(y) * width + x) * channels; }
  const float* pixel(int x, int y) const {
    return samples.data() + (static_cast<std::size_t>(y) * width + x) * channels;
  }
};

// Direction of a quarter turn of a picture's content, as seen by a viewer.
enum class QuarterTurn { clockwise, counterClockwise };

// Size of a picture scaled by `factor` in both directions: each side truncated, at least 1.
int scaledLength(int length, double factor);

// The RGB picture of an NV12 picture (BT.709, video range), scaled by `factor` (0 < factor <= 1)
// with a box filter over each output pixel's footprint. An empty view gives an empty picture.
ColorPicture rgbFromNv12(const Nv12View& picture, double factor = 1.0);

// `picture` scaled by `factor` (0 < factor <= 1) with a box filter; any channel count.
ColorPicture scaled(const ColorPicture& picture, double factor);

// The CIE L*a*b* (D65) picture of an sRGB picture.
ColorPicture labFromRgb(const ColorPicture& rgb);

// `picture` turned a quarter turn; width and height swap.
ColorPicture turned(const ColorPicture& picture, QuarterTurn turn);

// Per-pixel CIE 1994 colour difference (graphic-arts weights, `reference` as the standard), clamped
// to 0...100, over the reference's area. Both pictures share their bottom-left corner; where
// `sample` has no pixel it counts as black.
ColorPicture deltaE1994(const ColorPicture& referenceLab, const ColorPicture& sampleLab);

// The mean of each channel over the whole picture; empty for an empty picture.
std::vector<float> areaAverage(const ColorPicture& picture);

// Mean colour difference of two RGB pictures over the first one's area (deltaE1994 of their Lab
// pictures, then the area average); 100 when no mean can be formed (an empty first picture).
float averageDeltaE(const ColorPicture& rgbA, const ColorPicture& rgbB);
// The same for two pictures already in Lab.
float averageLabDeltaE(const ColorPicture& labA, const ColorPicture& labB);

}  // namespace rimlo
