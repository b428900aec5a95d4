#include "tests/support/LiveViewTestSupport.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>

#include "media/core/GstHandles.h"
#include "media/core/MediaStartup.h"
#include "platform/virtual/PhoneScreenRenderer.h"

namespace rimlo::test {

void useBuiltResources() {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
}

SampleBufferRef makeFlatVideo(int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr,
                              MediaTime presentationTime) {
  startMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, width, height);
  const auto buffer = GstBufferRef::adopt(gst_buffer_new_allocate(nullptr, info.size, nullptr));
  GstMapInfo map;
  gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE);
  std::uint8_t* luma = map.data + info.offset[0];
  for (int row = 0; row < height; ++row) std::memset(luma + row * info.stride[0], y, width);
  std::uint8_t* chroma = map.data + info.offset[1];
  for (int row = 0; row < (height + 1) / 2; ++row) {
    for (int column = 0; column < (width + 1) / 2; ++column) {
      chroma[row * info.stride[1] + 2 * column] = cb;
      chroma[row * info.stride[1] + 2 * column + 1] = cr;
    }
  }
  gst_buffer_unmap(buffer.get(), &map);
  GST_BUFFER_PTS(buffer.get()) = static_cast<GstClockTime>(presentationTime.nanoseconds());
  const auto caps = GstCapsRef::adopt(gst_video_info_to_caps(&info));
  const auto sample = GstSampleRef::adopt(gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
  return SampleBuffer::fromGstSample(sample.get(), MediaType::video, 0);
}

SampleBufferRef makeScreenVideo(int width, int height, std::uint64_t frameNumber) {
  startMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, width, height);
  const auto buffer = GstBufferRef::adopt(gst_buffer_new_allocate(nullptr, info.size, nullptr));
  GstMapInfo map;
  gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE);
  platform::PhoneScreenRenderer(width, height)
      .render(platform::VirtualOrientation::portrait, frameNumber, 11 * 3600 + 6 * 60, map.data + info.offset[0],
              info.stride[0], map.data + info.offset[1], info.stride[1]);
  gst_buffer_unmap(buffer.get(), &map);
  const auto caps = GstCapsRef::adopt(gst_video_info_to_caps(&info));
  const auto sample = GstSampleRef::adopt(gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
  return SampleBuffer::fromGstSample(sample.get(), MediaType::video, 0);
}

ColorPicture rgbPicture(const QImage& image, QRect area) {
  if (area.isEmpty()) area = image.rect();
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  ColorPicture picture(area.width(), area.height(), 3);
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      const QRgb pixel = rgb.pixel(area.left() + x, area.top() + y);
      float* out = picture.pixel(x, y);
      out[0] = static_cast<float>(qRed(pixel)) / 255.0f;
      out[1] = static_cast<float>(qGreen(pixel)) / 255.0f;
      out[2] = static_cast<float>(qBlue(pixel)) / 255.0f;
    }
  }
  return picture;
}

QImage grabImage(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace rimlo::test
