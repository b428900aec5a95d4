#include <gtest/gtest.h>

#include <gst/gst.h>

#include <mutex>
#include <vector>

#include "media/core/GstHandles.h"
#include "platform/virtual/VirtualCaptureElements.h"
#include "platform/virtual/VirtualDevices.h"
#include "tests/support/TestKit.h"
#include "tests/support/TestSupport.h"

namespace rimlo::platform {
namespace {

// A sink that syncs holds each push back by the pipeline's latency (a frame plus its processing
// deadline); the source must still fill every slot of its rate, not skip two of every three.
TEST(CapturePlatform, ASimulatedScreenKeepsItsRateUnderASinkThatSyncs) {
  test::TestKit kit;
  auto simulated = kit.addSmallDevice("platform-synced", 64, 128, 60);
  registerVirtualCaptureElements();
  auto pipeline = GstElementRef::adopt(gst_pipeline_new(nullptr));
  GstElement* source = gst_element_factory_make_full("rimlovirtualvideosrc", "device", simulated.get(), nullptr);
  GstElement* sink = gst_element_factory_make_full("fakesink", "sync", TRUE, "signal-handoffs", TRUE, nullptr);
  ASSERT_TRUE(source && sink);
  gst_bin_add_many(GST_BIN(pipeline.get()), source, sink, nullptr);
  ASSERT_TRUE(gst_element_link(source, sink));
  struct Stamps {
    std::mutex mutex;
    std::vector<GstClockTime> times;  // guarded by mutex
  } stamps;
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                     auto* stamps = static_cast<Stamps*>(data);
                     std::lock_guard lock(stamps->mutex);
                     stamps->times.push_back(GST_BUFFER_PTS(buffer));
                   }),
                   &stamps);
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  constexpr std::size_t kFrames = 41;
  const bool delivered = test::eventually([&] {
    std::lock_guard lock(stamps.mutex);
    return stamps.times.size() >= kFrames;
  });
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  ASSERT_TRUE(delivered);
  // Consecutive frames one slot apart; a loaded machine may lose the odd one.
  const GstClockTime slot = GST_SECOND / 60;
  int nextSlot = 0;
  for (std::size_t i = 1; i < kFrames; ++i) {
    const GstClockTime step = stamps.times[i] - stamps.times[i - 1];
    nextSlot += step > slot - GST_MSECOND && step < slot + GST_MSECOND;
  }
  EXPECT_GE(nextSlot, 36) << "of 40 frames, only " << nextSlot << " came in the next slot";
  kit.devices().remove("platform-synced");
}

}  // namespace
}  // namespace rimlo::platform
