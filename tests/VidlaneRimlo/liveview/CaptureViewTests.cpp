#include <gtest/gtest.h>

#include <gst/gst.h>

#include <QApplication>
#include <thread>

#include "VidlaneRimlo/liveview/ExternalDeviceCaptureView.h"
#include "foundation/threading/BackgroundPool.h"
#include "foundation/threading/MainQueue.h"
#include "media/core/MediaStartup.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/ManualExecutor.h"

namespace rimlo {
namespace {

using Layer = ExternalDeviceCaptureView::Layer;

// Red and blue in Y'CbCr video range.
constexpr std::uint8_t kRed[3] = {81, 90, 240};
constexpr std::uint8_t kBlue[3] = {41, 240, 110};

SampleBufferRef red(int width, int height) {
  return test::makeFlatVideo(width, height, kRed[0], kRed[1], kRed[2]);
}
SampleBufferRef blue(int width, int height) {
  return test::makeFlatVideo(width, height, kBlue[0], kBlue[1], kBlue[2]);
}

CaptureOrientation orientationOf(int width, int height, CaptureDeviceOrientation device) {
  return CaptureOrientation{{width, height}, device, CaptureRotationDirection::instant, MediaTime::zero()};
}

// A capture view whose signals are recorded; its conversions run on a pool of its own unless a
// test gives it one.
struct ViewUnderTest {
  ViewUnderTest() : ViewUnderTest(nullptr) {}
  explicit ViewUnderTest(Executor* conversions) : view(conversions ? *conversions : pool) {
    view.resize(40, 80);
    QObject::connect(&view, &ExternalDeviceCaptureView::videoDimensionsChanged,
                     [this](std::optional<VideoDimensions> d) { dimensions.push_back(d); });
    QObject::connect(&view, &ExternalDeviceCaptureView::sampleTimingChanged,
                     [this](CaptureSampleTiming t) { timings.push_back(t); });
    QObject::connect(&view, &ExternalDeviceCaptureView::orientationChanged,
                     [this](const CaptureOrientation& o) { orientations.push_back(o); });
  }
  void frame(const SampleBufferRef& sample) { view.tap()->didOutputVideoSampleBuffer(sample); }
  void orientation(const CaptureOrientation& o) { view.tap()->didChangeOrientation(o); }
  void timing(CaptureSampleTiming t) { view.tap()->didChangeSampleTiming({t, MediaTime::invalid()}); }

  BackgroundPool pool{1, 2};
  ExternalDeviceCaptureView view;
  std::vector<std::optional<VideoDimensions>> dimensions;
  std::vector<CaptureSampleTiming> timings;
  std::vector<CaptureOrientation> orientations;
};

TEST(LiveCaptureView, FramesGoToTheSlotOfTheirShapeAndOrientationChoosesTheShownOne) {
  ViewUnderTest t;
  const auto portrait = red(1170, 2532);
  t.frame(portrait);
  t.frame(red(1170, 2532));
  drainMainQueue();
  EXPECT_EQ(t.view.shownLayer(), Layer::portrait);
  // Only the first frame of a size is reported.
  ASSERT_EQ(t.dimensions.size(), 1u);
  EXPECT_EQ(*t.dimensions[0], (VideoDimensions{1170, 2532}));

  // A landscape frame before the orientation: stored in the hidden slot, the portrait one stays shown.
  const auto landscape = blue(2532, 1170);
  t.frame(landscape);
  drainMainQueue();
  EXPECT_EQ(t.view.shownLayer(), Layer::portrait);
  EXPECT_EQ(t.view.layerContents(Layer::landscape), landscape);
  EXPECT_EQ(t.dimensions.size(), 2u);

  t.orientation(orientationOf(2532, 1170, CaptureDeviceOrientation::landscapeRight));
  drainMainQueue();
  EXPECT_EQ(t.view.shownLayer(), Layer::landscape);
  ASSERT_EQ(t.orientations.size(), 1u);

  // A late frame of the old shape reaches only the hidden slot.
  t.frame(red(1170, 2532));
  drainMainQueue();
  EXPECT_EQ(t.view.shownLayer(), Layer::landscape);
}

TEST(LiveCaptureView, SquareFramesAndSquareOrientationsUseThePortraitSlot) {
  ViewUnderTest t;
  t.frame(blue(64, 64));
  drainMainQueue();
  EXPECT_EQ(t.view.shownLayer(), Layer::portrait);
  t.frame(blue(64, 32));
  t.orientation(orientationOf(64, 32, CaptureDeviceOrientation::landscapeLeft));
  t.orientation(orientationOf(64, 64, CaptureDeviceOrientation::portrait));
  drainMainQueue();
  EXPECT_EQ(t.view.shownLayer(), Layer::portrait);
}

TEST(LiveCaptureView, FrameWithoutFormatChangesNothing) {
  ViewUnderTest t;
  t.frame(SampleBuffer::makeWithoutFormat(MediaType::video, MediaTime::zero()));
  drainMainQueue();
  EXPECT_EQ(t.view.shownLayer(), Layer::none);
  EXPECT_TRUE(t.dimensions.empty());
  EXPECT_EQ(t.view.statistics().wakeUpsPosted, 0u);
}

// A video sample with the given caps and, when `withPicture`, a buffer of `bytes`.
SampleBufferRef videoSample(const char* caps, bool withPicture, std::size_t bytes = 64) {
  startMedia();
  GstCaps* parsed = gst_caps_from_string(caps);
  GstBuffer* buffer = withPicture ? gst_buffer_new_allocate(nullptr, bytes, nullptr) : nullptr;
  GstSample* sample = gst_sample_new(buffer, parsed, nullptr, nullptr);
  auto result = SampleBuffer::fromGstSample(sample, MediaType::video, 0);
  gst_sample_unref(sample);
  if (buffer) gst_buffer_unref(buffer);
  gst_caps_unref(parsed);
  return result;
}

TEST(LiveCaptureView, AFrameWithoutWidthClearsTheSizeAndGoesToThePortraitSlot) {
  ViewUnderTest t;
  t.frame(red(400, 800));
  drainMainQueue();
  const auto isRed = [](QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; };
  ASSERT_TRUE(isRed(test::grabImage(t.view).pixelColor(20, 40)));

  const auto narrow = videoSample("video/x-raw,format=NV12,width=0,height=64,framerate=30/1", true);
  ASSERT_TRUE(narrow->formatDescription());
  t.frame(narrow);
  drainMainQueue();
  ASSERT_EQ(t.dimensions.size(), 2u);
  EXPECT_EQ(t.dimensions[0], (VideoDimensions{400, 800}));
  EXPECT_EQ(t.dimensions[1], std::nullopt) << "a frame without width has no size";
  EXPECT_EQ(t.view.layerContents(Layer::portrait), narrow);
  EXPECT_EQ(t.view.shownLayer(), Layer::portrait);
  // It has nothing to show: the previous picture must not stand in for it.
  EXPECT_FALSE(isRed(test::grabImage(t.view).pixelColor(20, 40)));
  EXPECT_EQ(t.view.statistics().framesPainted, 1u);
}

TEST(LiveCaptureView, AFrameWithoutAPictureEmptiesItsSlotOnly) {
  ViewUnderTest t;
  const auto landscape = blue(64, 32);
  t.frame(red(32, 64));
  t.frame(landscape);
  drainMainQueue();
  const auto empty = videoSample("video/x-raw,format=NV12,width=32,height=64,framerate=30/1", false);
  ASSERT_TRUE(empty->formatDescription());
  ASSERT_FALSE(empty->hasImageBuffer());
  t.frame(empty);
  drainMainQueue();
  EXPECT_EQ(t.view.layerContents(Layer::portrait), nullptr);
  EXPECT_EQ(t.view.layerContents(Layer::landscape), landscape);
  EXPECT_EQ(t.view.shownLayer(), Layer::portrait);
}

TEST(LiveCaptureView, BeforeSamplesEmptiesBothSlotsOtherTimingsKeepTheFrozenFrame) {
  ViewUnderTest t;
  t.frame(red(32, 64));
  t.frame(blue(64, 32));
  t.timing(CaptureSampleTiming::beforeSamplesShortTimeout);
  drainMainQueue();
  EXPECT_NE(t.view.layerContents(Layer::portrait), nullptr);
  EXPECT_NE(t.view.layerContents(Layer::landscape), nullptr);
  t.timing(CaptureSampleTiming::beforeSamples);
  drainMainQueue();
  EXPECT_EQ(t.view.layerContents(Layer::portrait), nullptr);
  EXPECT_EQ(t.view.layerContents(Layer::landscape), nullptr);
  // A frame after it shows again: events are applied in arrival order.
  t.timing(CaptureSampleTiming::beforeSamplesShortTimeout);
  t.timing(CaptureSampleTiming::beforeSamples);
  t.frame(red(32, 64));
  drainMainQueue();
  EXPECT_NE(t.view.layerContents(Layer::portrait), nullptr);
}

TEST(LiveCaptureView, ReportsOrientationAndTimingOnlyWhenTheyChange) {
  ViewUnderTest t;
  t.timing(CaptureSampleTiming::recentSamples);
  t.timing(CaptureSampleTiming::recentSamples);
  t.orientation(orientationOf(32, 64, CaptureDeviceOrientation::portrait));
  t.orientation(orientationOf(32, 64, CaptureDeviceOrientation::portrait));
  t.timing(CaptureSampleTiming::afterSamplesShortTimeout);
  drainMainQueue();
  EXPECT_EQ(t.timings,
            (std::vector{CaptureSampleTiming::recentSamples, CaptureSampleTiming::afterSamplesShortTimeout}));
  EXPECT_EQ(t.orientations.size(), 1u);
}

TEST(LiveCaptureView, ASlowPainterDropsFramesInsteadOfQueueingThem) {
  ViewUnderTest t;
  SampleBufferRef last;
  // A burst from the capture's thread while the main thread is busy: one wake-up, one frame kept.
  std::thread source([&] {
    for (int i = 0; i < 20; ++i) {
      last = test::makeFlatVideo(32, 64, 16 + i, 128, 128);
      t.frame(last);
    }
  });
  source.join();
  auto statistics = t.view.statistics();
  EXPECT_EQ(statistics.wakeUpsPosted, 1u);
  drainMainQueue();
  statistics = t.view.statistics();
  EXPECT_EQ(statistics.framesReceived, 20u);
  EXPECT_EQ(statistics.framesDropped, 19u);
  EXPECT_EQ(t.view.layerContents(Layer::portrait), last);
  // The next frame posts a new wake-up.
  t.frame(red(32, 64));
  EXPECT_EQ(t.view.statistics().wakeUpsPosted, 2u);
  drainMainQueue();
}

TEST(LiveCaptureView, PaintsTheFrameConvertedToThePaintedSize) {
  ViewUnderTest t;
  t.frame(red(400, 800));
  drainMainQueue();
  const QImage image = test::grabImage(t.view);
  EXPECT_EQ(t.view.convertedPictureSize(), QSize(40, 80));
  const QColor centre = image.pixelColor(20, 40);
  EXPECT_GT(centre.red(), 200);
  EXPECT_LT(centre.blue(), 60);
  EXPECT_EQ(t.view.statistics().framesPainted, 1u);

  // Painting the same frame again converts nothing.
  test::grabImage(t.view);
  EXPECT_EQ(t.view.statistics().conversions, 1u);
}

// Waits until the view's conversions and their hand-over are done.
void settle(ViewUnderTest& t) {
  ASSERT_TRUE(t.pool.waitUntilIdle());
  drainMainQueue();
  QApplication::processEvents();
}

TEST(LiveCaptureView, AViewThatIsHiddenConvertsNothing) {
  ViewUnderTest t;
  t.view.show();
  t.frame(red(32, 64));
  ASSERT_TRUE(runMainLoopUntil([&] { return t.view.statistics().framesPainted == 1; }));
  settle(t);
  const auto shown = t.view.statistics().conversions;
  t.view.hide();
  SampleBufferRef last;
  for (int i = 0; i < 5; ++i) t.frame(last = blue(32, 64));
  settle(t);
  EXPECT_EQ(t.view.statistics().conversions, shown);
  // Shown again, the newest frame is converted once and painted.
  SampleBufferRef painted;
  QObject::connect(&t.view, &ExternalDeviceCaptureView::framePainted,
                   [&](const SampleBufferRef& sample) { painted = sample; });
  t.view.show();
  ASSERT_TRUE(runMainLoopUntil([&] { return painted == last; }));
  settle(t);
  EXPECT_EQ(t.view.statistics().conversions, shown + 1);
}

struct HeldConversions {
  test::ManualExecutor held;
};

// A view whose conversions wait on a manual pool, so a test decides when each one runs.
struct HeldView : HeldConversions, ViewUnderTest {
  HeldView() : ViewUnderTest(&held) {
    view.show();
    QObject::connect(&view, &ExternalDeviceCaptureView::framePainted, [this](const SampleBufferRef& sample) {
      painted.push_back(sample);
      // Whatever a paint shows has exactly the size it is painted at: never stretched.
      if (view.convertedPictureSize() != view.picturePixelRect().size()) ++stretched;
    });
    QApplication::processEvents();
  }
  void convert() {
    held.runAll();
    drainMainQueue();
    QApplication::processEvents();
  }
  std::vector<SampleBufferRef> painted;
  int stretched = 0;
};

TEST(LiveCaptureViewHandOver, ThePaintBlitsWhatTheWorkerConvertedOnlyTheNewestOfABurst) {
  HeldView t;
  std::vector<SampleBufferRef> burst;
  for (int i = 0; i < 3; ++i) t.frame(burst.emplace_back(test::makeFlatVideo(32, 64, 60 + 40 * i, 128, 128)));
  drainMainQueue();
  QApplication::processEvents();
  // The frames wait for the worker; nothing was converted on the GUI thread.
  EXPECT_TRUE(t.painted.empty());
  EXPECT_EQ(t.held.pending(), 1u) << "one conversion task at a time";
  t.convert();
  ASSERT_EQ(t.painted, std::vector{burst.back()});
  const auto statistics = t.view.statistics();
  EXPECT_EQ(statistics.conversions, 1u);
  EXPECT_EQ(statistics.paintConversions, 0u);
  EXPECT_EQ(t.view.convertedPictureSize(), QSize(40, 80));
  EXPECT_EQ(t.stretched, 0);
}

TEST(LiveCaptureViewHandOver, APictureConvertedAfterTheViewIsHiddenIsDropped) {
  HeldView t;
  t.frame(red(32, 64));
  drainMainQueue();
  t.view.hide();
  t.convert();
  EXPECT_TRUE(t.painted.empty());
  EXPECT_EQ(t.view.statistics().picturesDiscarded, 1u);
  EXPECT_TRUE(t.view.convertedPicture().isNull()) << "a hidden view keeps no picture";
}

TEST(LiveCaptureViewHandOver, ASizeChangeMidConversionNeverShowsAStretchedPicture) {
  HeldView t;
  t.frame(red(120, 240));
  drainMainQueue();
  t.convert();
  ASSERT_EQ(t.painted.size(), 1u);
  const auto next = blue(120, 240);
  t.frame(next);
  drainMainQueue();
  // The window grows while the worker converts the blue frame for the old size.
  t.view.resize(60, 120);
  QApplication::processEvents();
  EXPECT_EQ(t.view.convertedPictureSize(), QSize(60, 120));
  t.convert();
  EXPECT_EQ(t.view.statistics().picturesDiscarded, 1u) << "the picture for the old size";
  EXPECT_EQ(t.view.convertedPictureSize(), QSize(60, 120));
  const QImage shot = test::grabImage(t.view);
  EXPECT_GT(shot.pixelColor(30, 60).blue(), 200);
  EXPECT_GT(shot.pixelColor(58, 118).blue(), 200) << "the picture does not fill the grown view";
  EXPECT_EQ(t.painted.back(), next);
  EXPECT_EQ(t.stretched, 0);
}

TEST(LiveCaptureViewHandOver, NoPictureOfAFrameBeforeWaitingForSamplesShowsAfterIt) {
  HeldView t;
  t.frame(red(32, 64));
  drainMainQueue();
  t.timing(CaptureSampleTiming::beforeSamples);
  drainMainQueue();
  t.convert();
  EXPECT_TRUE(t.painted.empty());
  // Then the first frame of the new wait arrives: the red one must not stand in for it.
  const auto first = blue(32, 64);
  t.frame(first);
  drainMainQueue();
  const QImage shot = test::grabImage(t.view);
  EXPECT_LT(shot.pixelColor(20, 40).red(), 100);
  t.convert();
  EXPECT_EQ(t.painted.back(), first);
}

TEST(LiveCaptureViewHandOver, TurningRoundsThePicturesCornersAHostCoversThemOtherwise) {
  HeldView t;
  t.view.setPicturePlacement(QSizeF(40, 80), 0, 10);
  t.view.setCorners(ExternalDeviceCaptureView::Corners::coveredByHost);
  t.frame(red(120, 240));
  drainMainQueue();
  t.convert();
  EXPECT_EQ(t.view.convertedPicture().pixelColor(0, 0).alpha(), 255) << "upright under the host's frame: square";
  t.view.setPicturePlacement(QSizeF(40, 80), -0.3, 10);
  QApplication::processEvents();
  EXPECT_EQ(t.view.convertedPicture().pixelColor(0, 0).alpha(), 0) << "turning: rounded";
  t.view.setCorners(ExternalDeviceCaptureView::Corners::rounded);
  t.view.setPicturePlacement(QSizeF(40, 80), 0, 10);
  QApplication::processEvents();
  EXPECT_EQ(t.view.convertedPicture().pixelColor(0, 0).alpha(), 0) << "upright without a frame: rounded";
  EXPECT_EQ(t.stretched, 0);
}

TEST(LiveCaptureView, WorkQueuedForAViewThatIsGoneDoesNothing) {
  int hostCalls = 0;
  BackgroundPool pool(1, 2);
  auto view = std::make_unique<ExternalDeviceCaptureView>(pool);
  QObject::connect(view.get(), &ExternalDeviceCaptureView::videoDimensionsChanged,
                   [&](std::optional<VideoDimensions>) { ++hostCalls; });
  QObject::connect(view.get(), &ExternalDeviceCaptureView::sampleTimingChanged,
                   [&](CaptureSampleTiming) { ++hostCalls; });
  QObject::connect(view.get(), &ExternalDeviceCaptureView::orientationChanged,
                   [&](const CaptureOrientation&) { ++hostCalls; });
  auto tap = view->tap();
  tap->didOutputVideoSampleBuffer(red(32, 64));
  drainMainQueue();
  ASSERT_EQ(hostCalls, 1) << "a live view tells its host";

  // Queued for the view, which goes before the wake-up runs.
  tap->didOutputVideoSampleBuffer(red(64, 32));
  tap->didChangeOrientation(orientationOf(64, 32, CaptureDeviceOrientation::landscapeLeft));
  view.reset();
  drainMainQueue();
  EXPECT_EQ(hostCalls, 1) << "queued work reached a view that was gone";

  // A queued wake-up holds the tap only weakly: the last holder releases it at once.
  tap->didOutputVideoSampleBuffer(red(32, 64));
  const std::weak_ptr<ExternalDeviceCaptureDelegate> weakTap = tap;
  tap.reset();
  EXPECT_TRUE(weakTap.expired());
  drainMainQueue();
  EXPECT_EQ(hostCalls, 1);
}

}  // namespace
}  // namespace rimlo

namespace rimlo {
namespace {

TEST(LiveCaptureViewTap, OneTapOnTheLastCaptureGivenShowingItsLastFrameAtOnce) {
  test::TestKit kit;
  test::SmallVirtualDevice phone(kit, "liveview-taps");
  auto first = ExternalDeviceCapture::create("liveview-taps", kit.context());
  auto second = ExternalDeviceCapture::create("liveview-taps", kit.context());
  // The second capture already showed a landscape frame and knows its orientation.
  const auto landscape = test::makeFlatVideo(64, 32, kBlue[0], kBlue[1], kBlue[2], MediaTime(1, 30));
  second->captureOutputDidOutput(landscape);
  second->publishOrientation(orientationOf(64, 32, CaptureDeviceOrientation::landscapeLeft));

  ExternalDeviceCaptureView view(kit.pool());
  view.setCapture(first);
  view.setCapture(first);
  EXPECT_EQ(first->installedTapCount(), 1u);
  view.setCapture(second);
  EXPECT_EQ(first->installedTapCount(), 0u);
  EXPECT_EQ(second->installedTapCount(), 1u);
  drainMainQueue();
  EXPECT_EQ(view.shownLayer(), Layer::landscape);
  EXPECT_EQ(view.layerContents(Layer::landscape), landscape);
  // No capture: the tap goes, the last picture stays.
  view.setCapture(nullptr);
  EXPECT_EQ(second->installedTapCount(), 0u);
  EXPECT_EQ(view.layerContents(Layer::landscape), landscape);
}

}  // namespace
}  // namespace rimlo
