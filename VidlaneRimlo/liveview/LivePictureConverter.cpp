#include "VidlaneRimlo/liveview/LivePictureConverter.h"

#include <algorithm>
#include <cmath>

#include "media/core/SampleBuffer.h"
#include "media/picture/Nv12Scaling.h"

namespace rimlo {

namespace {

// QImage's 32-bit formats are 0xAARRGGBB in native order: B, G, R, A bytes on little-endian machines.
constexpr AVPixelFormat kOutputFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;

int swscaleFlags(LivePictureConverter::Filter filter) {
  switch (filter) {
    case LivePictureConverter::Filter::box:
    case LivePictureConverter::Filter::area:
      return SWS_AREA;
    case LivePictureConverter::Filter::fastBilinear:
      return SWS_FAST_BILINEAR;
    case LivePictureConverter::Filter::bilinear:
      return SWS_BILINEAR;
  }
  return SWS_AREA;
}

Nv12View viewOf(const MappedVideoFrame& frame) {
  return {frame.luma(), frame.lumaStride(), frame.chroma(), frame.chromaStride(), frame.width(), frame.height()};
}

// How much of the pixel at (x, y) of a top-left corner square lies inside the quarter circle of
// `radius` about (radius, radius): 4 x 4 samples per pixel.
std::uint8_t coverage(int x, int y, double radius) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double dx = radius - (x + (sx + 0.5) / 4);
      const double dy = radius - (y + (sy + 0.5) / 4);
      inside += dx <= 0 || dy <= 0 || dx * dx + dy * dy <= radius * radius;
    }
  }
  return static_cast<std::uint8_t>((inside * 255 + 8) / 16);
}

}  // namespace

QImage LivePictureConverter::takeOutput(QSize size, QImage::Format format) {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].size() == size && outputs_[i].format() == format && outputs_[i].isDetached()) {
      return std::exchange(outputs_[i], QImage());
    }
  }
  // None free at this size: replace the next one (a holder keeps its own copy alive).
  const std::size_t slot = nextOutput_;
  nextOutput_ = (nextOutput_ + 1) % outputs_.size();
  outputs_[slot] = QImage();
  return QImage(size, format);
}

QImage LivePictureConverter::convert(const MappedVideoFrame& frame, QSize size, double cornerRadius) {
  if (frame.width() <= 0 || frame.height() <= 0 || size.isEmpty()) return {};
  // Taken out of the array while it is written, so that writing never detaches (copies) it. A
  // square picture is opaque: painted as such it is a plain copy.
  QImage output = takeOutput(size, cornerRadius > 0 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (output.isNull()) return {};
  auto* pixels = reinterpret_cast<std::uint32_t*>(output.bits());
  const int stride = static_cast<int>(output.bytesPerLine());
  const Nv12View source = viewOf(frame);
  bool converted = false;
  if (filter_ == Filter::box) {
    if (const int factor = wholeReductionFactor(frame.width(), frame.height(), size.width(), size.height())) {
      rgb32FromNv12(factor == 1 ? source : reduce(source, factor), pixels, stride);
      converted = true;
    }
  }
  if (!converted && !scaleWithSwscale(source, output, swscaleFlags(filter_))) return {};
  if (cornerRadius > 0) roundCorners(output, cornerRadius);
  ++conversions_;
  // Back into the array: the next call writes into it again once the caller's copy is gone.
  for (auto& kept : outputs_) {
    if (kept.isNull()) {
      kept = output;
      break;
    }
  }
  return output;
}

Nv12View LivePictureConverter::reduce(const Nv12View& source, int factor) {
  const int width = source.width / factor;
  const int height = source.height / factor;
  const int chromaStride = 2 * ((width + 1) / 2);
  reducedLuma_.resize(static_cast<std::size_t>(width) * height);
  reducedChroma_.resize(static_cast<std::size_t>(chromaStride) * ((height + 1) / 2));
  const Nv12Planes reduced{reducedLuma_.data(), width, reducedChroma_.data(), chromaStride, width, height};
  boxReduceNv12(source, factor, reduced);
  return reduced.view();
}

bool LivePictureConverter::scaleWithSwscale(const Nv12View& source, QImage& output, int flags) {
  scaler_ = OwnedSwsContext(sws_getCachedContext(scaler_.release(), source.width, source.height, AV_PIX_FMT_NV12,
                                                 output.width(), output.height(), kOutputFormat, flags, nullptr,
                                                 nullptr, nullptr));
  if (!scaler_) return false;
  const std::uint8_t* planes[4] = {source.luma, source.chroma, nullptr, nullptr};
  const int sourceStrides[4] = {source.lumaStride, source.chromaStride, 0, 0};
  std::uint8_t* destination[4] = {output.bits(), nullptr, nullptr, nullptr};
  const int destinationStrides[4] = {static_cast<int>(output.bytesPerLine()), 0, 0, 0};
  sws_scale(scaler_.get(), planes, sourceStrides, 0, source.height, destination, destinationStrides);
  return true;
}

void LivePictureConverter::roundCorners(QImage& image, double radius) {
  radius = std::min({radius, image.width() / 2.0, image.height() / 2.0});
  const int pixels = static_cast<int>(std::ceil(radius));
  if (pixels <= 0) return;
  if (radius != cornerRadius_) {
    cornerRadius_ = radius;
    cornerPixels_ = pixels;
    cornerCoverage_.resize(static_cast<std::size_t>(pixels) * pixels);
    for (int y = 0; y < pixels; ++y) {
      for (int x = 0; x < pixels; ++x)
        cornerCoverage_[static_cast<std::size_t>(y) * pixels + x] = coverage(x, y, radius);
    }
  }
  const int width = image.width();
  const int height = image.height();
  // Premultiplied: every channel scales with the coverage. Each corner square is the top-left one
  // mirrored.
  for (int y = 0; y < cornerPixels_; ++y) {
    auto* top = reinterpret_cast<QRgb*>(image.scanLine(y));
    auto* bottom = reinterpret_cast<QRgb*>(image.scanLine(height - 1 - y));
    for (int x = 0; x < cornerPixels_; ++x) {
      const std::uint32_t cover = cornerCoverage_[static_cast<std::size_t>(y) * cornerPixels_ + x];
      if (cover == 255) continue;
      for (QRgb* pixel : {&top[x], &top[width - 1 - x], &bottom[x], &bottom[width - 1 - x]}) {
        const QRgb value = *pixel;
        *pixel = qRgba((qRed(value) * cover + 127) / 255, (qGreen(value) * cover + 127) / 255,
                       (qBlue(value) * cover + 127) / 255, (qAlpha(value) * cover + 127) / 255);
      }
    }
  }
}

}  // namespace rimlo
