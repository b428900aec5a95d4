#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <QImage>
#include <QPainter>

#include "VidlaneRimlo/recording/ExternalDeviceRecordingCompositionInstruction.h"
#include "media/composition/CompositionRequest.h"
#include "media/composition/VideoCompositionRenderContext.h"
#include "media/composition/VideoCompositor.h"

extern "C" {
#include <libswscale/swscale.h>
}

// What the compositor tests share: decoded frames made from pictures, requests, colour checks.
namespace rimlo::test {

// `picture` as the decoder gives frames: YUV 4:2:0.
inline std::shared_ptr<const AVFrame> decodedFrame(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_ARGB32);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = rgb.width();
  frame->height = rgb.height();
  av_frame_get_buffer(frame, 0);
  SwsContext* scaler = sws_getContext(rgb.width(), rgb.height(), AV_PIX_FMT_BGRA, rgb.width(), rgb.height(),
                                      AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  const std::uint8_t* planes[1] = {rgb.constBits()};
  const int strides[1] = {static_cast<int>(rgb.bytesPerLine())};
  sws_scale(scaler, planes, strides, 0, rgb.height(), frame->data, frame->linesize);
  sws_freeContext(scaler);
  return std::shared_ptr<const AVFrame>(frame, [](const AVFrame* f) {
    auto* owned = const_cast<AVFrame*>(f);
    av_frame_free(&owned);
  });
}

// Asks `compositor` for one frame and waits for it.
inline Future<PixelBuffer> startFrame(VideoCompositor& compositor,
                                      std::shared_ptr<const ExternalDeviceRecordingCompositionInstruction> instruction,
                                      MediaTime time, std::shared_ptr<const AVFrame> frame) {
  std::map<std::uint32_t, CompositionSourceFrame> sources;
  if (frame) sources[instruction->deviceRecordingTrackID] = {std::move(frame), nullptr};
  auto request = std::make_shared<CompositionRequest>(time, std::move(instruction), std::move(sources));
  auto result = request->result();
  compositor.startRequest(std::move(request));
  return result;
}

// The output pixel at (x, y) in the output's y-up coordinates.
inline QColor pixelAt(const QImage& image, double x, double y) {
  return QColor::fromRgba(
      image.pixel(static_cast<int>(std::floor(x)), image.height() - 1 - static_cast<int>(std::floor(y))));
}

// Colours within `tolerance` per channel (YUV round trips move them a little).
inline bool near(const QColor& a, const QColor& b, int tolerance = 24) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace rimlo::test
