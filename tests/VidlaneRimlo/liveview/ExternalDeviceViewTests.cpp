#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>
#include <numbers>

#include "VidlaneRimlo/liveview/ExternalDeviceView.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

constexpr double kPi = std::numbers::pi;
using Status = ExternalDeviceCaptureStatus;

DeviceModel model(const char* id) {
  return DeviceModel::fromID(id).value_or(DeviceModel::unknown(id));
}

class LiveDeviceView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::useBuiltResources(); }
  // A record that captures small simulated devices of the test's kit and plays sound nowhere.
  ExternalDeviceRef record(const std::string& id, const char* modelID = "iPhone15,2",
                           DeviceAvailability availability = DeviceAvailability::available) {
    return std::make_shared<ExternalDevice>(id, "Small Phone", model(modelID), availability, kit.captureSetup());
  }
  test::TestKit kit;
};

bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(LiveDeviceView, ShowsTheDevicesPictureInsideItsFrame) {
  test::SmallVirtualDevice phone(kit, "liveview-picture", 118, 256, 30);
  const DeviceModel m = model("iPhone15,2");
  const auto rimlo = DeviceRimlo::makePreferring(m, DeviceFinish::purple);
  ASSERT_TRUE(rimlo);
  const auto frameImage = rimlo->image();
  ASSERT_TRUE(frameImage);
  ExternalDeviceView view(record("liveview-picture"), m, rimlo, 0, true, {});
  view.resize(300, 560);
  view.show();
  ASSERT_TRUE(test::eventually([&] { return view.captureStatus() == Status::available; }));
  ASSERT_TRUE(test::eventually([&] { return view.captureView()->statistics().framesPainted > 0; }));

  const QImage shot = test::grabImage(view);
  const QImage& content = view.captureView()->convertedPicture();
  const QRectF screen = view.screenRect();
  ASSERT_FALSE(content.isNull());
  // The picture covers the opening on whole pixels (its width rounded up to an even one).
  const QRect picture = view.captureView()->picturePixelRect();
  ASSERT_EQ(content.size(), picture.size());
  EXPECT_LE(std::abs(picture.width() - screen.width()), 1.5);
  EXPECT_LE(std::abs(picture.height() - screen.height()), 1.0);
  // Inside the screen opening: the device's picture as converted.
  for (QPointF share : {QPointF(0.5, 0.5), QPointF(0.3, 0.4), QPointF(0.7, 0.8)}) {
    const QPoint inPicture(static_cast<int>(picture.width() * share.x()),
                           static_cast<int>(picture.height() * share.y()));
    const QPoint inView = picture.topLeft() + inPicture;
    EXPECT_TRUE(near(shot.pixelColor(inView), content.pixelColor(inPicture), 24)) << inView.x() << "," << inView.y();
  }
  // Outside it, in the band of the frame: the frame picture.
  const QSizeF frameSize = view.layoutSizes().rimloSize;
  const QRectF frameRect((view.width() - frameSize.width()) / 2, (view.height() - frameSize.height()) / 2,
                         frameSize.width(), frameSize.height());
  const QImage scaledFrame = frameImage->scaled(frameSize.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_ARGB32);
  const QPoint band(static_cast<int>((frameRect.left() + screen.left()) / 2), static_cast<int>(screen.center().y()));
  const QColor framePixel = scaledFrame.pixelColor(band - frameRect.topLeft().toPoint());
  ASSERT_EQ(framePixel.alpha(), 255);
  EXPECT_TRUE(near(shot.pixelColor(band), framePixel, 24));
  // The frame is not the picture.
  EXPECT_FALSE(near(framePixel, content.pixelColor(QPoint(2, static_cast<int>(screen.height() / 2))), 8));
}

TEST_F(LiveDeviceView, WithoutAFrameTheBackingIsTheBareScreen) {
  const DeviceModel m = model("iPhone15,2");
  ExternalDeviceView view(record("liveview-bare"), m, std::nullopt, 0, true, {});
  view.resize(200, 400);
  EXPECT_FALSE(view.layoutSizes().hasRimlo);
  EXPECT_EQ(view.screenRect().size(), view.layoutSizes().rimloSize);
}

// Without a frame nothing covers the picture's corners: the picture rounds them itself, like the
// screen and the backing under it.
TEST_F(LiveDeviceView, WithoutAFrameThePictureRoundsItsOwnCorners) {
  const DeviceModel m = model("iPhone15,2");
  ExternalDeviceView view(record("liveview-bare-corners"), m, std::nullopt, 0, true, {});
  QObject::connect(&view, &ExternalDeviceView::deviceOrientationChanged,
                   [](DeviceOrientation, std::optional<double>) {});
  view.resize(200, 400);
  view.captureView()->tap()->didOutputVideoSampleBuffer(test::makeFlatVideo(118, 256, 41, 240, 110));
  drainMainQueue();
  const QImage shot = test::grabImage(view);
  const QRect picture = view.captureView()->picturePixelRect();
  const QColor blue(0, 0, 255);
  EXPECT_TRUE(near(shot.pixelColor(picture.center()), blue, 40));
  EXPECT_TRUE(near(shot.pixelColor(picture.left() + 1, picture.center().y()), blue, 40)) << "the straight edge";
  for (QPoint corner : {picture.topLeft(), picture.topRight(), picture.bottomLeft(), picture.bottomRight()}) {
    EXPECT_FALSE(near(shot.pixelColor(corner), blue, 80)) << corner.x() << "," << corner.y();
  }
}

// Each frame repaints only the picture's region; the frame and backing blitted there must match
// what a full repaint shows, wherever the region lies.
TEST_F(LiveDeviceView, APartialRepaintShowsWhatAWholeOneShowsThere) {
  const DeviceModel m = model("iPhone15,2");
  const auto rimlo = DeviceRimlo::makePreferring(m, DeviceFinish::purple);
  ASSERT_TRUE(rimlo);
  ExternalDeviceView view(record("liveview-partial"), m, rimlo, 0, true, {});
  QObject::connect(&view, &ExternalDeviceView::deviceOrientationChanged,
                   [](DeviceOrientation, std::optional<double>) {});
  view.resize(613, 601);
  view.captureView()->tap()->didOutputVideoSampleBuffer(test::makeFlatVideo(118, 256, 41, 240, 110));
  drainMainQueue();
  const auto render = [&](const QRegion& region) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The region's top-left lands on the offset.
    view.render(&image, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
    return image;
  };
  const QImage whole = render(QRegion(view.rect()));
  const QRect screen = view.screenRect().toAlignedRect();
  // The picture's own region, one across the frame's top edge and one across its side.
  for (const QRect& dirty : {screen.adjusted(-1, -1, 1, 1), QRect(screen.left() + 20, screen.top() - 30, 60, 80),
                             QRect(screen.left() - 40, screen.center().y(), 80, 30)}) {
    SCOPED_TRACE(dirty.x());
    const QImage partial = render(QRegion(dirty));
    int differing = 0;
    for (int y = dirty.top(); y <= dirty.bottom(); ++y) {
      for (int x = dirty.left(); x <= dirty.right(); ++x) differing += partial.pixel(x, y) != whole.pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(LiveDeviceView, ScreenCornerRadius) {
  struct Row {
    const char* model;
    QSizeF displayed;
    double radius;
  };
  const Row rows[] = {
      {"iPhone15,2", {390, 844}, 120.0 * 390 / 1179},
      {"iPhone15,2", {844, 390}, 120.0 * 390 / 1179},  // the same turned
      {"iPod9,1", {320, 568}, 0},
      {"AppleTV11,1", {320, 568}, 0},
      {"RealityDevice14,1", {360, 640}, 14.0 * 360 / 720},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    EXPECT_NEAR(ExternalDeviceView::screenCornerRadius(model(row.model), row.displayed), row.radius, 1e-9);
  }
  EXPECT_NEAR(ExternalDeviceView::screenCornerRadius(model("iPhone15,2"), {390, 844}), 39.69, 0.01);
}

// The turn: the picture takes the new size at once, turned back, then turns into place in 0.25 s
// of animation time while the backing and the frame turn to the device's angle.
TEST_F(LiveDeviceView, TurnsWithTheDeviceAfterTheOrientationEvent) {
  struct Row {
    CaptureDeviceOrientation device;
    CaptureRotationDirection direction;
    int width, height;
    double startVideo, endDevice;
    DeviceOrientation reported;
    std::optional<double> duration;
  };
  const Row rows[] = {
      {CaptureDeviceOrientation::landscapeRight, CaptureRotationDirection::clockwise, 256, 118, -kPi / 2, -kPi / 2,
       DeviceOrientation::landscape, 0.25},
      {CaptureDeviceOrientation::landscapeLeft, CaptureRotationDirection::counterClockwise, 256, 118, kPi / 2, kPi / 2,
       DeviceOrientation::landscape, 0.25},
      {CaptureDeviceOrientation::portraitUpsideDown, CaptureRotationDirection::instant, 118, 256, 0, kPi,
       DeviceOrientation::portrait, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.device)));
    const DeviceModel m = model("iPhone15,2");
    ExternalDeviceView view(record("liveview-turn"), m, DeviceRimlo::makePreferring(m, DeviceFinish::blue), 0, true,
                            {});
    view.resize(600, 600);
    std::vector<std::pair<DeviceOrientation, std::optional<double>>> told;
    QObject::connect(&view, &ExternalDeviceView::deviceOrientationChanged,
                     [&](DeviceOrientation o, std::optional<double> d) { told.emplace_back(o, d); });
    auto tap = view.captureView()->tap();
    tap->didOutputVideoSampleBuffer(test::makeFlatVideo(118, 256, 81, 90, 240));
    tap->didChangeOrientation({{118, 256}, CaptureDeviceOrientation::portrait, CaptureRotationDirection::instant, {}});
    drainMainQueue();
    told.clear();

    // A frame of the new shape alone changes nothing that is shown.
    tap->didOutputVideoSampleBuffer(test::makeFlatVideo(row.width, row.height, 41, 240, 110));
    drainMainQueue();
    EXPECT_EQ(view.captureView()->shownLayer(), ExternalDeviceCaptureView::Layer::portrait);
    EXPECT_EQ(view.videoSize(), QSizeF(118, 256));
    EXPECT_TRUE(told.empty());

    tap->didChangeOrientation({{row.width, row.height}, row.device, row.direction, {}});
    drainMainQueue();
    const bool landscape = row.width > row.height;
    EXPECT_EQ(view.captureView()->shownLayer(),
              landscape ? ExternalDeviceCaptureView::Layer::landscape : ExternalDeviceCaptureView::Layer::portrait);
    EXPECT_EQ(view.videoSize(), QSizeF(row.width, row.height));
    EXPECT_DOUBLE_EQ(view.videoRotation(), row.startVideo);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, row.reported);
    EXPECT_EQ(told[0].second, row.duration);
    if (row.duration) {
      EXPECT_EQ(view.rotationAnimation()->duration(), 250);
      view.rotationAnimation()->setCurrentTime(125);
      EXPECT_GT(std::abs(view.videoRotation()), 0.0);
      EXPECT_LT(std::abs(view.videoRotation()), kPi / 2);
      view.rotationAnimation()->setCurrentTime(250);
      EXPECT_EQ(view.rotationAnimation()->state(), QAbstractAnimation::Stopped);
    }
    EXPECT_DOUBLE_EQ(view.videoRotation(), 0);
    EXPECT_DOUBLE_EQ(view.deviceRotation(), row.endDevice);
    // Landscape lays the screen out turned.
    const QSizeF screen = view.screenRect().size();
    EXPECT_EQ(screen.width() > screen.height(), landscape);
  }
}

// The frame and the backing are blitted from pictures made once per size and quarter turn, on
// whole pixels: upright or turned, the frame must stand where drawing it resampled each time put it.
TEST_F(LiveDeviceView, TheFrameStandsWhereItStoodDrawnResampledAtEveryQuarterTurn) {
  struct Row {
    CaptureDeviceOrientation device;
    int width, height;
    double angle;
  };
  const Row rows[] = {{CaptureDeviceOrientation::portrait, 118, 256, 0},
                      {CaptureDeviceOrientation::landscapeRight, 256, 118, -kPi / 2},
                      {CaptureDeviceOrientation::landscapeLeft, 256, 118, kPi / 2},
                      {CaptureDeviceOrientation::portraitUpsideDown, 118, 256, kPi}};
  const DeviceModel m = model("iPhone15,2");
  const auto rimlo = DeviceRimlo::makePreferring(m, DeviceFinish::purple);
  ASSERT_TRUE(rimlo);
  const auto frameImage = rimlo->image();
  ASSERT_TRUE(frameImage);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.device)));
    ExternalDeviceView view(record("liveview-frame-turns"), m, rimlo, 0, true, {});
    QObject::connect(&view, &ExternalDeviceView::deviceOrientationChanged,
                     [](DeviceOrientation, std::optional<double>) {});
    view.resize(613, 601);  // odd sizes: centring falls between pixels
    auto tap = view.captureView()->tap();
    tap->didOutputVideoSampleBuffer(test::makeFlatVideo(row.width, row.height, 41, 240, 110));
    tap->didChangeOrientation({{row.width, row.height}, row.device, CaptureRotationDirection::instant, {}});
    drainMainQueue();
    ASSERT_DOUBLE_EQ(view.deviceRotation(), row.angle);
    const QImage shot = test::grabImage(view);

    const QSizeF frame = view.layoutSizes().rimloSize;
    QImage reference(view.size(), QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    QPainter painter(&reference);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(view.width() / 2.0, view.height() / 2.0);
    painter.rotate(row.angle * 180 / kPi);
    painter.drawImage(QRectF(-frame.width() / 2, -frame.height() / 2, frame.width(), frame.height()),
                      frameImage->scaled(frame.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.end();
    // Wherever the reference frame is opaque (the band around the opening), the view shows it, give
    // or take the pixel that rounding to whole pixels moves it by.
    int opaque = 0, differing = 0;
    for (int y = 1; y + 1 < reference.height(); ++y) {
      for (int x = 1; x + 1 < reference.width(); ++x) {
        if (reference.pixelColor(x, y).alpha() != 255) continue;
        ++opaque;
        bool matches = false;
        for (int dy = -1; dy <= 1 && !matches; ++dy) {
          for (int dx = -1; dx <= 1 && !matches; ++dx) {
            matches = near(shot.pixelColor(x, y), reference.pixelColor(x + dx, y + dy), 40);
          }
        }
        differing += !matches;
      }
    }
    ASSERT_GT(opaque, 10000);
    EXPECT_LT(differing, opaque / 100) << differing << " of " << opaque << " frame pixels differ";
    // And the live picture fills the opening.
    EXPECT_TRUE(near(shot.pixelColor(view.screenRect().center().toPoint()), QColor(0, 0, 255), 40));
  }
}

TEST_F(LiveDeviceView, HostWithoutOrientationCallbackGetsAWarningLineAndTheTurnStillHappens) {
  const DeviceModel m = model("iPhone15,2");
  ExternalDeviceView view(record("liveview-warn"), m, std::nullopt, 0, true, {});
  testing::internal::CaptureStdout();
  view.captureView()->tap()->didChangeOrientation(
      {{256, 118}, CaptureDeviceOrientation::landscapeLeft, CaptureRotationDirection::instant, {}});
  drainMainQueue();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "WARNING: Default DeviceOrientationChange called, nothing was set in environment\n");
  EXPECT_DOUBLE_EQ(view.deviceRotation(), kPi / 2);
}

TEST_F(LiveDeviceView, LandscapeModelsStartLaidOutInLandscape) {
  struct Row {
    const char* model;
    bool landscape;
  };
  const Row rows[] = {{"iPad13,4", true},
                      {"AppleTV11,1", true},
                      {"RealityDevice14,1", true},
                      {"iPad14,1", false},
                      {"iPhone15,2", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    const DeviceModel m = model(row.model);
    // A device that is not there: the view shows the error, the layout still follows the model.
    ExternalDeviceView view(record("liveview-absent", row.model), m, std::nullopt, 0, true, {});
    std::vector<std::pair<DeviceOrientation, std::optional<double>>> told;
    QObject::connect(&view, &ExternalDeviceView::deviceOrientationChanged,
                     [&](DeviceOrientation o, std::optional<double> d) { told.emplace_back(o, d); });
    view.resize(400, 400);
    view.show();
    if (row.landscape) {
      const auto pixels = m.screenPixelSize();
      EXPECT_EQ(view.videoSize(), QSizeF(pixels.height, pixels.width));
      EXPECT_DOUBLE_EQ(view.deviceRotation(), -kPi / 2);
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].first, DeviceOrientation::landscape);
      EXPECT_FALSE(told[0].second);
    } else {
      EXPECT_EQ(view.videoSize(), QSizeF(0, 0));
      EXPECT_DOUBLE_EQ(view.deviceRotation(), 0);
      EXPECT_TRUE(told.empty());
    }
    test::eventually([&] { return !view.isConnecting(); });
  }
}

// Every status the view derives shows its content, for every kind of device; a frost covers the
// picture whenever it is not live.
TEST_F(LiveDeviceView, EveryStatusRowShowsItsTextForEveryFamily) {
  using Timing = CaptureSampleTiming;
  struct Family {
    const char* model;
    const char* word;
  };
  const Family families[] = {{"iPhone15,2", "iPhone"},    {"iPhone15,4", "iPhone"},
                             {"iPod9,1", "iPod touch"},   {"iPad13,4", "iPad"},
                             {"AppleTV11,1", "Apple TV"}, {"RealityDevice14,1", "Vision Pro"}};
  test::SmallVirtualDevice phone(kit, "liveview-status", 64, 128, 30);
  for (const auto& family : families) {
    SCOPED_TRACE(family.model);
    const std::string word = family.word;
    const bool appleTV = word == "Apple TV";
    const bool keepsLive = std::string(family.model) == "iPhone15,2";
    struct Row {
      DeviceAvailability availability;
      Timing timing;
      Status status;
      QStringList texts;
    };
    const QStringList locked =
        appleTV ? QStringList{"Apple TV unavailable", "Make sure Apple TV is awake\nand not showing DRM content"}
                : QStringList{QString::fromStdString(word + " locked")};
    const Row rows[] = {
        {DeviceAvailability::available, Timing::beforeSamples, Status::connecting, {"Connecting..."}},
        {DeviceAvailability::available,
         Timing::beforeSamplesShortTimeout,
         Status::waitingUnlockedShort,
         {"Waiting to be unlocked..."}},
        {DeviceAvailability::available,
         Timing::beforeSamplesLongTimeout,
         Status::waitingUnlockedLong,
         {"No signal", "Check the cable"}},
        {DeviceAvailability::available, Timing::recentSamples, Status::available, {}},
        {DeviceAvailability::available, Timing::afterSamplesShortTimeout,
         keepsLive ? Status::available : Status::deviceLocked, keepsLive ? QStringList{} : locked},
        {DeviceAvailability::available, Timing::afterSamplesLongTimeout, Status::deviceLocked, locked},
        {DeviceAvailability::notConnected,
         Timing::recentSamples,
         Status::disconnected,
         {QString::fromStdString(word + " disconnected")}},
    };
    auto device = record("liveview-status", family.model);
    int frameVisibleCalls = 0;
    ExternalDeviceView::Content content;
    content.notWorkingHint = [] { return new QLabel("Check the cable"); };
    ExternalDeviceView view(device, model(family.model), std::nullopt, 0, true, content);
    QObject::connect(&view, &ExternalDeviceView::frameBecameVisible, [&] { ++frameVisibleCalls; });
    view.resize(300, 300);
    view.show();
    ASSERT_TRUE(test::eventually([&] { return !view.isConnecting() && view.captureStatus() == Status::available; }));
    ASSERT_FALSE(view.latestError()) << view.latestError()->debugDescription;
    // From here on only the test moves the sample timing.
    view.captureView()->setCapture(nullptr);
    drainMainQueue();
    frameVisibleCalls = 0;
    int expectedFrameVisibleCalls = 0;
    Status previous = view.captureStatus();
    ASSERT_EQ(previous, Status::available);
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(rawValue(row.timing)) + " " + std::string(debugDescription(row.availability)));
      device->setAvailability(row.availability);
      view.captureView()->tap()->didChangeSampleTiming({row.timing, MediaTime::invalid()});
      drainMainQueue();
      EXPECT_EQ(view.captureStatus(), row.status);
      EXPECT_EQ(view.statusOverlay()->texts(), row.texts);
      EXPECT_EQ(view.captureView()->isFrosted(), row.status != Status::available);
      if (row.status == Status::available && previous != Status::available) ++expectedFrameVisibleCalls;
      previous = row.status;
    }
    EXPECT_EQ(frameVisibleCalls, expectedFrameVisibleCalls);
    device->setAvailability(DeviceAvailability::notConnected);
    drainMainQueue();
  }
}

}  // namespace
}  // namespace rimlo
