#include "media/picture/Nv12Scaling.h"

#include <algorithm>
#include <vector>

#include "media/picture/VectorClones.h"

namespace rimlo {

namespace {

constexpr int kLargestBoxFactor = 16;
constexpr int kCacheLineBytes = 64;
// How many target rows ahead the source rows are asked for (measured best of 1, 2, 4 and 8).
constexpr int kPrefetchAheadRows = 2;

// The loops below are built inside each vector body of boxReduceNv12, not once for the baseline.
#define RIMLO_INLINE_IN_CLONES [[gnu::always_inline]] inline

// Sums `factor` rows of `count` bytes, `stride` apart, into `sums`. The plain loops let the
// compiler use vector instructions.
RIMLO_INLINE_IN_CLONES void sumRows(const std::uint8_t* rows, int stride, int factor, int count, std::uint16_t* sums) {
  for (int x = 0; x < count; ++x) sums[x] = rows[x];
  for (int row = 1; row < factor; ++row) {
    const std::uint8_t* line = rows + static_cast<std::ptrdiff_t>(row) * stride;
    for (int x = 0; x < count; ++x) sums[x] += line[x];
  }
}

// Sums `factor` neighbours `step` apart: runs[x] = sums[x] + sums[x + step] + ... (contiguous, so
// vectorized), leaving the strided pick of every block's first run to averageRuns.
RIMLO_INLINE_IN_CLONES void sumNeighbours(const std::uint16_t* sums, int count, int factor, int step,
                                          std::uint16_t* runs) {
  for (int x = 0; x < count; ++x) runs[x] = sums[x];
  for (int j = 1; j < factor; ++j) {
    const std::uint16_t* shifted = sums + j * step;
    for (int x = 0; x < count; ++x) runs[x] += shifted[x];
  }
}

// out[x] = the average of block x: the run that starts it, times `reciprocal` (2^16 / factor^2).
// Luma blocks start every `factor` samples; interleaved Cb Cr blocks every 2 x `factor` bytes,
// one run per colour.
template <int Step>
RIMLO_INLINE_IN_CLONES void averageRuns(const std::uint16_t* runs, int factor, int outCount, std::uint32_t reciprocal,
                                        std::uint8_t* out) {
  const int stride = factor * Step;
  for (int x = 0; x < outCount / Step; ++x) {
    for (int c = 0; c < Step; ++c) {
      out[x * Step + c] = static_cast<std::uint8_t>((runs[x * stride + c] * reciprocal + 32768) >> 16);
    }
  }
}

// The average of the `columns` x `rows` samples (`Step` bytes apart) from `first`: a block at the
// edge of a plane, where a picture of odd width or height leaves its colour sample fewer samples.
template <int Step>
RIMLO_INLINE_IN_CLONES std::uint8_t averageEdgeBlock(const std::uint8_t* first, int stride, int columns, int rows) {
  std::uint32_t sum = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) sum += first[static_cast<std::ptrdiff_t>(y) * stride + x * Step];
  }
  const auto count = static_cast<std::uint32_t>(columns * rows);
  return static_cast<std::uint8_t>((sum + count / 2) / count);
}

// Asks for the source rows of target row `row` ahead of their use. A frame has usually just been
// written by the thread that made it, on another core: left to the processor, reading it waits on
// every line, and a block reduction takes about 1.7 times as long.
RIMLO_INLINE_IN_CLONES void prefetchRows(const std::uint8_t* source, int stride, int bytes, int factor, int row,
                                         int rows) {
  if (row >= rows) return;
  const std::uint8_t* first = source + static_cast<std::ptrdiff_t>(row) * factor * stride;
  for (int line = 0; line < factor; ++line) {
    const std::uint8_t* start = first + static_cast<std::ptrdiff_t>(line) * stride;
    for (int x = 0; x < bytes; x += kCacheLineBytes) __builtin_prefetch(start + x);
  }
}

// Averages the `factor` x `factor` blocks of one plane: `Step` 1 for luma, 2 for interleaved Cb Cr
// (columns then count pairs). Where the target has a block more than the source fills (a colour
// sample of a picture of odd width or height), that block averages what the source has.
template <int Step>
RIMLO_INLINE_IN_CLONES void reducePlane(const std::uint8_t* source, int sourceStride, int sourceColumns, int sourceRows,
                                        int factor, std::uint8_t* target, int targetStride, int targetColumns,
                                        int targetRows) {
  const int fullColumns = std::min(targetColumns, sourceColumns / factor);
  // Runs are only needed where a full block starts; the last ones reach exactly its end.
  const int runCount = std::max(0, (fullColumns * factor - (factor - 1)) * Step);
  std::vector<std::uint16_t> sums(static_cast<std::size_t>(sourceColumns) * Step),
      runs(static_cast<std::size_t>(runCount));
  // Rounded, so that a flat picture stays exactly its colour.
  const auto reciprocal = static_cast<std::uint32_t>((65536.0 / (factor * factor)) + 0.5);
  for (int y = 0; y < targetRows; ++y) {
    const std::uint8_t* rows = source + static_cast<std::ptrdiff_t>(y) * factor * sourceStride;
    std::uint8_t* out = target + static_cast<std::ptrdiff_t>(y) * targetStride;
    const int rowCount = std::min(factor, sourceRows - y * factor);
    prefetchRows(source, sourceStride, sourceColumns * Step, factor, y + kPrefetchAheadRows, targetRows);
    int column = 0;
    if (rowCount == factor && fullColumns > 0) {
      sumRows(rows, sourceStride, factor, sourceColumns * Step, sums.data());
      sumNeighbours(sums.data(), runCount, factor, Step, runs.data());
      averageRuns<Step>(runs.data(), factor, fullColumns * Step, reciprocal, out);
      column = fullColumns;
    }
    for (; column < targetColumns; ++column) {
      const int columnCount = std::min(factor, sourceColumns - column * factor);
      for (int c = 0; c < Step; ++c) {
        out[column * Step + c] =
            averageEdgeBlock<Step>(rows + column * factor * Step + c, sourceStride, columnCount, rowCount);
      }
    }
  }
}

std::uint32_t clampToByte(std::int32_t value) {
  return static_cast<std::uint32_t>(std::clamp(value, 0, 255));
}

}  // namespace

int wholeReductionFactor(int sourceWidth, int sourceHeight, int width, int height) {
  if (width <= 0 || height <= 0 || sourceWidth % width != 0 || sourceHeight % height != 0) return 0;
  const int factor = sourceWidth / width;
  // Sums of a block fit 16 bits up to 16 x 16 samples.
  return sourceHeight / height == factor && factor <= kLargestBoxFactor ? factor : 0;
}

RIMLO_VECTOR_CLONES void boxReduceNv12(const Nv12View& source, int factor, const Nv12Planes& target) {
  if (source.isEmpty() || factor < 1 || factor > kLargestBoxFactor || target.width * factor != source.width ||
      target.height * factor != source.height) {
    return;
  }
  reducePlane<1>(source.luma, source.lumaStride, source.width, source.height, factor, target.luma, target.lumaStride,
                 target.width, target.height);
  // One Cb Cr pair per two by two pixels, rounded up.
  reducePlane<2>(source.chroma, source.chromaStride, (source.width + 1) / 2, (source.height + 1) / 2, factor,
                 target.chroma, target.chromaStride, (target.width + 1) / 2, (target.height + 1) / 2);
}

RIMLO_VECTOR_CLONES void rgb32FromNv12(const Nv12View& source, std::uint32_t* pixels, int strideBytes) {
  if (source.isEmpty()) return;
  const int width = source.width;
  // BT.601 video range in 14-bit fixed point; the colour terms of a row pair are expanded to one
  // per pixel first, so that the per-pixel loop is a straight run the compiler vectorizes.
  constexpr std::int32_t kLuma = 19077;  // 255 / 219
  constexpr std::int32_t kCrToR = 26149, kCbToG = 6419, kCrToG = 13320, kCbToB = 33050;
  std::vector<std::int32_t> red(static_cast<std::size_t>(width) + 1), green(red.size()), blue(red.size());
  for (int y = 0; y < source.height; ++y) {
    if (y % 2 == 0) {
      const std::uint8_t* chroma = source.chroma + static_cast<std::ptrdiff_t>(y / 2) * source.chromaStride;
      for (int x = 0; x < (width + 1) / 2; ++x) {
        const std::int32_t cb = chroma[2 * x] - 128;
        const std::int32_t cr = chroma[2 * x + 1] - 128;
        red[2 * x] = red[2 * x + 1] = kCrToR * cr;
        green[2 * x] = green[2 * x + 1] = -kCbToG * cb - kCrToG * cr;
        blue[2 * x] = blue[2 * x + 1] = kCbToB * cb;
      }
    }
    const std::uint8_t* luma = source.luma + static_cast<std::ptrdiff_t>(y) * source.lumaStride;
    auto* out = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) +
                                                 static_cast<std::ptrdiff_t>(y) * strideBytes);
    for (int x = 0; x < width; ++x) {
      const std::int32_t l = kLuma * (luma[x] - 16) + 8192;
      out[x] = 0xff000000u | clampToByte((l + red[x]) >> 14) << 16 | clampToByte((l + green[x]) >> 14) << 8 |
               clampToByte((l + blue[x]) >> 14);
    }
  }
}

}  // namespace rimlo
