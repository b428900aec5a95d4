#include "tests/liveview/LiveViewTestSupport.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>

#include "media/core/MediaStartup.h"

namespace rimlo::test {

void useBuiltResources() {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
}

SampleBufferRef makeFlatVideo(int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr,
                              MediaTime presentationTime) {
  startMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, width, height);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  std::uint8_t* luma = map.data + info.offset[0];
  for (int row = 0; row < height; ++row) std::memset(luma + row * info.stride[0], y, width);
  std::uint8_t* chroma = map.data + info.offset[1];
  for (int row = 0; row < (height + 1) / 2; ++row) {
    for (int column = 0; column < (width + 1) / 2; ++column) {
      chroma[row * info.stride[1] + 2 * column] = cb;
      chroma[row * info.stride[1] + 2 * column + 1] = cr;
    }
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(presentationTime.nanoseconds());
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
  auto result = SampleBuffer::fromGstSample(sample, MediaType::video, 0);
  gst_sample_unref(sample);
  return result;
}

QImage grabImage(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace rimlo::test
