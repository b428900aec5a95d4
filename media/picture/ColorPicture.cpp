#include "media/picture/ColorPicture.h"

#include <algorithm>
#include <cmath>

namespace rimlo {

namespace {

// Output index of every source index when `source` samples are boxed into `target` samples:
// consecutive sources share a target, every source lands in exactly one.
std::vector<int> boxMap(int source, int target) {
  std::vector<int> map(static_cast<std::size_t>(source));
  for (int i = 0; i < source; ++i) {
    map[i] = static_cast<int>(static_cast<std::int64_t>(i) * target / source);
  }
  return map;
}

float clamp01(float value) {
  return std::clamp(value, 0.0f, 1.0f);
}

float srgbToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float labF(float t) {
  constexpr float delta = 6.0f / 29.0f;
  return t > delta * delta * delta ? std::cbrt(t) : t / (3.0f * delta * delta) + 4.0f / 29.0f;
}

}  // namespace

int scaledLength(int length, double factor) {
  return std::max(1, static_cast<int>(static_cast<double>(length) * factor));
}

ColorPicture rgbFromNv12(const Nv12View& picture, double factor) {
  if (picture.isEmpty() || !(factor > 0.0)) return {};
  factor = std::min(factor, 1.0);
  const int outWidth = scaledLength(picture.width, factor);
  const int outHeight = scaledLength(picture.height, factor);
  const std::vector<int> columns = boxMap(picture.width, outWidth);
  const std::vector<int> rows = boxMap(picture.height, outHeight);

  // Each luma sample brings the chroma sample that covers it, so every box averages luma and
  // chroma over the same area. Box columns are contiguous runs of source columns.
  std::vector<int> runStart(static_cast<std::size_t>(outWidth) + 1, picture.width);
  for (int x = picture.width - 1; x >= 0; --x) runStart[columns[x]] = x;
  const std::size_t outCount = static_cast<std::size_t>(outWidth) * outHeight;
  std::vector<std::uint32_t> lumaSum(outCount, 0), cbSum(outCount, 0), crSum(outCount, 0), counts(outCount, 0);
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* lumaLine = picture.luma + static_cast<std::ptrdiff_t>(y) * picture.lumaStride;
    const std::size_t rowBase = static_cast<std::size_t>(rows[y]) * outWidth;
    for (int column = 0; column < outWidth; ++column) {
      const int begin = runStart[column], end = runStart[column + 1];
      std::uint32_t luma = 0;
      for (int x = begin; x < end; ++x) luma += lumaLine[x];
      lumaSum[rowBase + column] += luma;
      counts[rowBase + column] += static_cast<std::uint32_t>(end - begin);
    }
  }
  // One chroma row covers two luma rows: read it once and weigh it by the luma rows and columns it covers.
  const int chromaHeight = (picture.height + 1) / 2;
  std::vector<std::uint32_t> cbRun(static_cast<std::size_t>(outWidth)), crRun(static_cast<std::size_t>(outWidth));
  for (int cy = 0; cy < chromaHeight; ++cy) {
    const std::uint8_t* chromaLine = picture.chroma + static_cast<std::ptrdiff_t>(cy) * picture.chromaStride;
    for (int column = 0; column < outWidth; ++column) {
      const int begin = runStart[column], end = runStart[column + 1];
      std::uint32_t cb = 0, cr = 0;
      int x = begin;
      if (x & 1) {  // the run starts on the second luma column of a chroma sample
        cb += chromaLine[x - 1];
        cr += chromaLine[x];
        ++x;
      }
      for (; x + 1 < end; x += 2) {
        cb += 2u * chromaLine[x];
        cr += 2u * chromaLine[x + 1];
      }
      if (x < end) {
        cb += chromaLine[x];
        cr += chromaLine[x + 1 < picture.chromaStride ? x + 1 : x];
      }
      cbRun[column] = cb;
      crRun[column] = cr;
    }
    for (int y = 2 * cy; y < std::min(2 * cy + 2, picture.height); ++y) {
      const std::size_t rowBase = static_cast<std::size_t>(rows[y]) * outWidth;
      for (int column = 0; column < outWidth; ++column) {
        cbSum[rowBase + column] += cbRun[column];
        crSum[rowBase + column] += crRun[column];
      }
    }
  }

  ColorPicture rgb(outWidth, outHeight, 3);
  for (std::size_t i = 0; i < outCount; ++i) {
    // Averaging before the conversion equals averaging after it: the conversion is affine.
    const float count = static_cast<float>(std::max(1u, counts[i]));
    const float luma = (static_cast<float>(lumaSum[i]) / count - 16.0f) / 219.0f;
    const float cb = (static_cast<float>(cbSum[i]) / count - 128.0f) / 224.0f;
    const float cr = (static_cast<float>(crSum[i]) / count - 128.0f) / 224.0f;
    float* out = rgb.samples.data() + i * 3;
    out[0] = clamp01(luma + 1.5748f * cr);
    out[1] = clamp01(luma - 0.1873f * cb - 0.4681f * cr);
    out[2] = clamp01(luma + 1.8556f * cb);
  }
  return rgb;
}

ColorPicture scaled(const ColorPicture& picture, double factor) {
  if (picture.isEmpty() || !(factor > 0.0)) return {};
  factor = std::min(factor, 1.0);
  const int outWidth = scaledLength(picture.width, factor);
  const int outHeight = scaledLength(picture.height, factor);
  const std::vector<int> columns = boxMap(picture.width, outWidth);
  const std::vector<int> rows = boxMap(picture.height, outHeight);
  const int channels = picture.channels;

  ColorPicture out(outWidth, outHeight, channels);
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(outWidth) * outHeight, 0);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(rows[y]) * outWidth + columns[x];
      const float* in = picture.pixel(x, y);
      float* sum = out.samples.data() + at * channels;
      for (int c = 0; c < channels; ++c) sum[c] += in[c];
      ++counts[at];
    }
  }
  for (std::size_t i = 0; i < counts.size(); ++i) {
    for (int c = 0; c < channels; ++c) out.samples[i * channels + c] /= static_cast<float>(counts[i]);
  }
  return out;
}

ColorPicture labFromRgb(const ColorPicture& rgb) {
  ColorPicture lab(rgb.width, rgb.height, 3);
  if (rgb.isEmpty() || rgb.channels < 3) return lab;
  // D65 reference white.
  constexpr float whiteX = 0.95047f, whiteZ = 1.08883f;
  const std::size_t count = static_cast<std::size_t>(rgb.width) * rgb.height;
  for (std::size_t i = 0; i < count; ++i) {
    const float* in = rgb.samples.data() + i * rgb.channels;
    const float r = srgbToLinear(clamp01(in[0])), g = srgbToLinear(clamp01(in[1])), b = srgbToLinear(clamp01(in[2]));
    const float x = 0.4124564f * r + 0.3575761f * g + 0.1804375f * b;
    const float yy = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
    const float z = 0.0193339f * r + 0.1191920f * g + 0.9503041f * b;
    const float fx = labF(x / whiteX), fy = labF(yy), fz = labF(z / whiteZ);
    float* out = lab.samples.data() + i * 3;
    out[0] = 116.0f * fy - 16.0f;
    out[1] = 500.0f * (fx - fy);
    out[2] = 200.0f * (fy - fz);
  }
  return lab;
}

ColorPicture turned(const ColorPicture& picture, QuarterTurn turn) {
  ColorPicture out(picture.height, picture.width, picture.channels);
  const int channels = picture.channels;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // Clockwise: the source's bottom-left corner becomes the top-left corner.
      const int sourceX = turn == QuarterTurn::clockwise ? y : picture.width - 1 - y;
      const int sourceY = turn == QuarterTurn::clockwise ? picture.height - 1 - x : x;
      std::copy_n(picture.pixel(sourceX, sourceY), channels, out.pixel(x, y));
    }
  }
  return out;
}

ColorPicture deltaE1994(const ColorPicture& referenceLab, const ColorPicture& sampleLab) {
  ColorPicture out(referenceLab.width, referenceLab.height, 1);
  const int rowOffset = sampleLab.height - referenceLab.height;  // shared bottom-left corner
  constexpr float black[3] = {0.0f, 0.0f, 0.0f};
  for (int y = 0; y < referenceLab.height; ++y) {
    const int sampleY = y + rowOffset;
    for (int x = 0; x < referenceLab.width; ++x) {
      const float* p = referenceLab.pixel(x, y);
      const bool inside = sampleY >= 0 && sampleY < sampleLab.height && x < sampleLab.width;
      const float* q = inside ? sampleLab.pixel(x, sampleY) : black;
      const float dL = p[0] - q[0];
      const float c1 = std::hypot(p[1], p[2]);
      const float c2 = std::hypot(q[1], q[2]);
      const float dC = c1 - c2;
      const float da = p[1] - q[1], db = p[2] - q[2];
      const float dH2 = std::max(0.0f, da * da + db * db - dC * dC);
      const float sC = 1.0f + 0.045f * c1;
      const float sH = 1.0f + 0.015f * c1;
      const float value = std::sqrt(dL * dL + (dC / sC) * (dC / sC) + dH2 / (sH * sH));
      *out.pixel(x, y) = std::clamp(value, 0.0f, 100.0f);
    }
  }
  return out;
}

std::vector<float> areaAverage(const ColorPicture& picture) {
  if (picture.isEmpty()) return {};
  std::vector<double> sums(static_cast<std::size_t>(picture.channels), 0.0);
  const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
  for (std::size_t i = 0; i < count; ++i) {
    for (int c = 0; c < picture.channels; ++c) sums[c] += picture.samples[i * picture.channels + c];
  }
  std::vector<float> means(sums.size());
  for (std::size_t c = 0; c < sums.size(); ++c) means[c] = static_cast<float>(sums[c] / static_cast<double>(count));
  return means;
}

float averageDeltaE(const ColorPicture& rgbA, const ColorPicture& rgbB) {
  return averageLabDeltaE(labFromRgb(rgbA), labFromRgb(rgbB));
}

float averageLabDeltaE(const ColorPicture& labA, const ColorPicture& labB) {
  const std::vector<float> mean = areaAverage(deltaE1994(labA, labB));
  return mean.empty() ? 100.0f : mean[0];
}

}  // namespace rimlo
