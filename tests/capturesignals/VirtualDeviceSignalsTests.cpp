#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "VidlaneRimlo/capture/OrientationTracker.h"
#include "VidlaneRimlo/capture/SampleTiming.h"
#include "foundation/threading/BackgroundPool.h"
#include "foundation/time/Clock.h"
#include "platform/CaptureDevices.h"
#include "platform/virtual/VirtualDevices.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using platform::VirtualOrientation;

// A simulated phone streamed through a capture session, its video frames driving the orientation
// tracker and the sample-timing watchdog in the order the capture runs them.
class VirtualDeviceSignals : public ::testing::Test {
 protected:
  using Orientation = BasicOrientation<MediaTime>;
  using Change = BasicSampleTimingChange<MediaTime>;

  void SetUp() override {
    platform::VirtualDeviceSpec spec;
    static std::atomic<int> made{0};
    identifier_ = "signals-phone-" + std::to_string(++made);
    spec.identifier = identifier_;
    spec.productType = "iPhone15,2";
    spec.name = "Signals Phone";
    spec.screenWidthPixels = 240;
    spec.screenHeightPixels = 520;
    spec.framesPerSecond = 30;
    simulated_ = platform::VirtualDeviceRegistry::shared().add(spec);
    simulated_->attach();
    std::shared_ptr<platform::CaptureDevice> device;
    ASSERT_TRUE(test::eventually([&] { return (device = platform::CaptureDeviceDirectory::shared().device(identifier_)) != nullptr; }));
    session_ = platform::CaptureSession::make();
    session_->addVideoOutput({}, {[this](const SampleBufferRef& sample) { processVideo(sample); }, nullptr});
    session_->addInput(device->makeInput());
    watchdog_.connectBegan();
    session_->startRunning();
  }

  void TearDown() override {
    if (session_) session_->stopRunning();
    platform::VirtualDeviceRegistry::shared().remove(identifier_);
  }

  void processVideo(const SampleBufferRef& sample) {
    if (!sample->formatDescription()) return;
    const auto& format = *sample->formatDescription();
    watchdog_.frameArrived(sample->presentationTime());
    const std::optional<OrientationPicture> current = orientationPicture(sample);
    tracker_.frameArrived({format.width, format.height}, sample->presentationTime(), previous_, current);
    previous_ = current;
    ++frames_;
  }

  std::vector<Orientation> orientations() {
    std::lock_guard lock(mutex_);
    return orientations_;
  }
  std::vector<SampleTiming> timings() {
    std::lock_guard lock(mutex_);
    std::vector<SampleTiming> states;
    for (const auto& change : timings_) states.push_back(change.sampleTiming);
    return states;
  }
  // Waits until the stream has been quiet for a while (real time: the device runs on its own).
  void waitUntilFramesStop() {
    std::uint64_t seen = frames_.load();
    for (int quiet = 0; quiet < 3;) {
      std::this_thread::sleep_for(60ms);
      const std::uint64_t now = frames_.load();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
  }

  std::string identifier_;
  std::mutex mutex_;
  std::vector<Orientation> orientations_;  // guarded by mutex_
  std::vector<Change> timings_;            // guarded by mutex_
  std::atomic<std::uint64_t> frames_{0};
  std::optional<OrientationPicture> previous_;  // video thread only
  ManualClock clock_;
  OrientationTracker<MediaTime> tracker_{BackgroundPool::shared(), [this](const Orientation& value) {
                                           std::lock_guard lock(mutex_);
                                           orientations_.push_back(value);
                                         }};
  SampleTimingWatchdog<MediaTime> watchdog_{clock_, ImmediateExecutor::shared(), SampleTimingTimings{},
                                            [this](const Change& change) {
                                              std::lock_guard lock(mutex_);
                                              timings_.push_back(change);
                                            },
                                            [](const MediaTime& last) { return last; }};
  std::shared_ptr<platform::VirtualDevice> simulated_;
  std::shared_ptr<platform::CaptureSession> session_;
};

TEST_F(VirtualDeviceSignals, TurningTheDeviceBothWaysGivesOrientationAndDirection) {
  ASSERT_TRUE(test::eventually([&] { return !orientations().empty(); }));
  EXPECT_EQ(orientations()[0].deviceOrientation, DeviceOrientation::portrait);
  EXPECT_EQ(orientations()[0].lastRotationDirection, RotationDirection::instant);
  EXPECT_EQ(orientations()[0].dimensions, (VideoDimensions{240, 520}));

  struct Step {
    VirtualOrientation turnTo;
    DeviceOrientation expected;
    RotationDirection direction;
    VideoDimensions size;
  };
  const Step steps[] = {
      {VirtualOrientation::landscapeLeft, DeviceOrientation::landscapeLeft, RotationDirection::clockwise, {520, 240}},
      {VirtualOrientation::portrait, DeviceOrientation::portrait, RotationDirection::counterClockwise, {240, 520}},
      {VirtualOrientation::landscapeRight, DeviceOrientation::landscapeRight, RotationDirection::counterClockwise,
       {520, 240}},
      {VirtualOrientation::portrait, DeviceOrientation::portrait, RotationDirection::clockwise, {240, 520}},
  };
  std::size_t expectedCount = 1;
  for (const Step& step : steps) {
    simulated_->rotate(step.turnTo);
    ++expectedCount;
    ASSERT_TRUE(test::eventually([&] { return orientations().size() >= expectedCount; }))
        << "turning to " << static_cast<int>(step.turnTo);
    // Let later frames of the new size arrive: they must not start another detection.
    std::this_thread::sleep_for(150ms);
    const auto values = orientations();
    ASSERT_EQ(values.size(), expectedCount);
    EXPECT_EQ(values.back().deviceOrientation, step.expected) << rawValue(step.expected);
    EXPECT_EQ(values.back().lastRotationDirection, step.direction) << rawValue(step.expected);
    EXPECT_EQ(values.back().dimensions, step.size);
    EXPECT_TRUE(values.back().since.isValid);
  }
  EXPECT_EQ(tracker_.detectionsStarted(), 4u);
}

TEST_F(VirtualDeviceSignals, StallingWalksThroughTheTimingStatesAndResumingReturns) {
  ASSERT_TRUE(test::eventually([&] { return timings().size() >= 2; }));
  EXPECT_EQ(timings(), (std::vector<SampleTiming>{SampleTiming::beforeSamples, SampleTiming::recentSamples}));

  simulated_->setStalled(true);
  waitUntilFramesStop();
  clock_.advance(199ms);
  EXPECT_EQ(timings().size(), 2u);
  clock_.advance(1ms);
  EXPECT_EQ(timings().back(), SampleTiming::afterSamplesShortTimeout);
  clock_.advance(9999ms);
  EXPECT_EQ(timings().size(), 3u);
  clock_.advance(1ms);
  EXPECT_EQ(timings().back(), SampleTiming::afterSamplesLongTimeout);

  simulated_->setStalled(false);
  ASSERT_TRUE(test::eventually([&] { return timings().size() >= 5; }));
  EXPECT_EQ(timings(), (std::vector<SampleTiming>{SampleTiming::beforeSamples, SampleTiming::recentSamples,
                                                  SampleTiming::afterSamplesShortTimeout,
                                                  SampleTiming::afterSamplesLongTimeout, SampleTiming::recentSamples}));
}

}  // namespace
}  // namespace rimlo
