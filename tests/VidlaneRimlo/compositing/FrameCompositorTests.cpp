// RimloTemplate1 and its compositor: configure's fit, and pixel probes of frames drawn from
// synthetic decoded frames (a screen with a red top-left quarter inside a grey frame picture
// whose top edge is yellow, over a blue background).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "VidlaneRimlo/compositing/CompositorDrawing.h"
#include "VidlaneRimlo/compositing/RimloTemplate1.h"
#include "VidlaneRimlo/compositing/TemplateError.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/BackgroundPool.h"
#include "tests/VidlaneRimlo/compositing/CompositingTestSupport.h"

namespace rimlo {
namespace {

using Instruction = ExternalDeviceRecordingCompositionInstruction;
constexpr double kPi = std::numbers::pi;
const QColor kRed(255, 0, 0), kGreen(0, 200, 0), kBlue(0, 0, 255), kGrey(128, 128, 128), kYellow(255, 255, 0);

// The frame picture: 120 by 220, a 10-pixel grey border whose top edge is yellow, the opening
// transparent.
QImage framePicture() {
  QImage image(120, 220, QImage::Format_ARGB32_Premultiplied);
  image.fill(kGrey);
  QPainter painter(&image);
  painter.fillRect(0, 0, 120, 10, kYellow);
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.fillRect(10, 10, 100, 200, Qt::transparent);
  return image;
}

QImage solidPicture(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

// The recorded 128 by 128 frame: the device picture in `content` (y down), green with its
// top-left quarter red.
std::shared_ptr<const AVFrame> recordedFrame(QRect content) {
  QImage picture = solidPicture(128, 128, Qt::black);
  QPainter painter(&picture);
  painter.fillRect(content, kGreen);
  painter.fillRect(QRect(content.topLeft(), content.size() / 2), kRed);
  painter.end();
  return test::decodedFrame(picture);
}

const QRect kPortraitContent(32, 0, 64, 128);
const QRect kLandscapeContent(0, 32, 128, 64);

RimloTemplate1 frameTemplate(MediaSize size, bool withBackground = true) {
  RimloTemplate1 look;
  look.size = size;
  look.rimlo = RimloTemplate1::Rimlo{framePicture(), {100, 200}, 20};
  if (withBackground) look.background = solidPicture(50, 50, kBlue);
  return look;
}

std::shared_ptr<const Instruction> portrait(MediaTimeRange range = {MediaTime(0, 30), MediaTime(30, 30)}) {
  return std::make_shared<Instruction>(Instruction::plain(1, range, {32, 0, 64, 128}, {100.0 / 64, 200.0 / 128}, 0));
}

// The turn from portrait to landscapeLeft, clockwise, over one second.
std::shared_ptr<const Instruction> tweenToLandscapeLeft(MediaTimeRange range = {MediaTime(0, 30), MediaTime(30, 30)}) {
  auto tween = Instruction::tween(1, range, {0, 32, 128, 64}, {200.0 / 128, 100.0 / 64}, kPi / 2, -kPi / 2, 0);
  tween.debugText = "animation to landscapeLeft - 90.0";
  return std::make_shared<Instruction>(tween);
}

// A point `offset` from the centre (y up) turned clockwise by `angle`, scaled, on the output.
std::pair<double, double> placed(MediaSize canvas, double scale, double angle, double dx, double dy) {
  return {canvas.width / 2 + scale * (dx * std::cos(angle) + dy * std::sin(angle)),
          canvas.height / 2 + scale * (-dx * std::sin(angle) + dy * std::cos(angle))};
}

class FrameCompositorTest : public ::testing::Test {
 protected:
  void SetUp() override { use({300, 600}); }
  void use(MediaSize size) {
    canvas = size;
    context = VideoCompositionRenderContext::make(size);
    compositor.renderContextChanged(context);
  }
  QImage render(std::shared_ptr<const Instruction> instruction, MediaTime time, std::shared_ptr<const AVFrame> frame) {
    return test::startFrame(compositor, std::move(instruction), time, std::move(frame)).get()->copy();
  }

  BackgroundPool pool{2, 8};
  RimloTemplate1Compositor compositor{pool};
  std::shared_ptr<VideoCompositionRenderContext> context;
  MediaSize canvas;
};

struct ConfigureCase {
  const char* name;
  RimloTemplate1 look;
  MediaSize naturalSize;
  double deviceScale;
  bool mask;
  bool frame;
  bool background;
};

TEST_F(FrameCompositorTest, ConfigureFitsTheDeviceIntoTheInnerArea) {
  RimloTemplate1 noFrame{{300, 600}, {10, 20}, std::nullopt, std::nullopt};
  RimloTemplate1 noPicture{{300, 600}, {10, 20}, RimloTemplate1::Rimlo{std::nullopt, {100, 200}, 20}, std::nullopt};
  RimloTemplate1 square = frameTemplate({400, 400});
  RimloTemplate1 halfMargin = frameTemplate({300, 600}, false);
  halfMargin.padding = {150, 0};
  const ConfigureCase cases[] = {
      {"no frame: the natural size fits, nothing masked", noFrame, {128, 128}, 280.0 / 128, false, false, false},
      {"a frame without picture: the screen size fits, masked", noPicture, {128, 128}, 2.8, true, false, false},
      {"a square canvas counts as landscape", square, {128, 128}, 400.0 / 220, true, true, true},
      {"a margin of half the canvas leaves 10 pixels", halfMargin, {128, 128}, 10.0 / 120, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.look.configure(compositor, c.naturalSize);
    const auto configured = compositor.configuration();
    EXPECT_NEAR(configured->deviceScale, c.deviceScale, 1e-12);
    EXPECT_EQ(configured->size, c.look.size);
    EXPECT_EQ(configured->maskImage.has_value(), c.mask);
    if (c.mask) {
      EXPECT_EQ(configured->maskImage->size(), QSize(100, 200));
    }
    EXPECT_EQ(configured->rimloImage.has_value(), c.frame);
    ASSERT_EQ(configured->background.has_value(), c.background);
    if (c.background) {
      EXPECT_EQ(configured->background->size(), QSize(400, 400));
    }
  }
}

TEST_F(FrameCompositorTest, AMaskThatCannotBeMadeFailsConfigureAndKeepsTheCompositor) {
  frameTemplate({300, 600}).configure(compositor, {128, 128});
  const auto before = compositor.configuration();
  RimloTemplate1 broken = frameTemplate({500, 500});
  broken.rimlo->hardwarePixelSize = {0, 200};
  LogCapture log;
  EXPECT_THROW(broken.configure(compositor, {128, 128}), TemplateError);
  EXPECT_TRUE(log.contains("Cant create mask", "VidlaneRimlo/RimloTemplate1"));
  EXPECT_EQ(compositor.configuration(), before);
}

TEST_F(FrameCompositorTest, TheScreenLiesInsideTheOpeningUnderTheFrameOverTheBackground) {
  frameTemplate(canvas).configure(compositor, {128, 128});
  ASSERT_DOUBLE_EQ(compositor.deviceScale(), 2.5);
  const QImage frame = render(portrait(), MediaTime(15, 30), recordedFrame(kPortraitContent));
  struct Probe {
    const char* what;
    double x, y;  // y up
    QColor expected;
  };
  const Probe probes[] = {
      {"the screen", 212, 175, kGreen},     {"the screen's top-left quarter", 87, 425, kRed},
      {"the frame's side", 12, 300, kGrey}, {"the frame's top edge", 150, 565, kYellow},
      {"the background", 150, 10, kBlue},
  };
  for (const auto& probe : probes) {
    EXPECT_TRUE(test::near(test::pixelAt(frame, probe.x, probe.y), probe.expected))
        << probe.what << ": " << test::pixelAt(frame, probe.x, probe.y).name().toStdString();
  }
  // The screen's rounded corners: no screen colour at their tips (x 25..275, y 50..550 on the output).
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{26, 51}, {273, 51}, {26, 548}, {273, 548}}) {
    const QColor tip = test::pixelAt(frame, x, y);
    EXPECT_FALSE(test::near(tip, kGreen, 60) || test::near(tip, kRed, 60))
        << x << "," << y << " " << tip.name().toStdString();
  }
}

TEST_F(FrameCompositorTest, ATweenTurnsTheScreenBackUprightAsTheFrameTurnsToTheDevice) {
  use({600, 600});
  frameTemplate(canvas).configure(compositor, {128, 128});
  const double scale = compositor.deviceScale();
  for (const double p : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(p);
    const QImage frame = render(tweenToLandscapeLeft(), MediaTime(static_cast<std::int64_t>(p * 30), 30),
                                recordedFrame(kLandscapeContent));
    const double videoAngle = -kPi / 2 * (1 - p);
    const double deviceAngle = kPi / 2 * p;
    // The centre of the landscape screen's top-left quarter (200 by 100 screen pixels).
    const auto [rx, ry] = placed(canvas, scale, videoAngle, -50, 25);
    EXPECT_TRUE(test::near(test::pixelAt(frame, rx, ry), kRed)) << test::pixelAt(frame, rx, ry).name().toStdString();
    const auto [gx, gy] = placed(canvas, scale, videoAngle, 50, -25);
    EXPECT_TRUE(test::near(test::pixelAt(frame, gx, gy), kGreen));
    // The frame's top edge, 105 picture pixels above its centre.
    const auto [yx, yy] = placed(canvas, scale, deviceAngle, 0, 105);
    EXPECT_TRUE(test::near(test::pixelAt(frame, yx, yy), kYellow)) << test::pixelAt(frame, yx, yy).name().toStdString();
  }
}

// A zero-length instruction counts as finished: without that its progress is no number, and
// nothing of the device is drawn.
TEST_F(FrameCompositorTest, AZeroLengthTweenIsDrawnAtItsEnd) {
  use({600, 600});
  frameTemplate(canvas).configure(compositor, {128, 128});
  const auto instant = tweenToLandscapeLeft({MediaTime(10, 30), MediaTime(10, 30)});
  const QImage frame = render(instant, MediaTime(10, 30), recordedFrame(kLandscapeContent));
  const auto [yx, yy] = placed(canvas, compositor.deviceScale(), kPi / 2, 0, 105);
  EXPECT_TRUE(test::near(test::pixelAt(frame, yx, yy), kYellow));
  const auto [rx, ry] = placed(canvas, compositor.deviceScale(), 0, -50, 25);
  EXPECT_TRUE(test::near(test::pixelAt(frame, rx, ry), kRed));
  EXPECT_EQ(compositing::debugText(*instant, 1.0), "animation to landscapeLeft - 90.0\nframe? 60\ntween: 1");
}

TEST_F(FrameCompositorTest, DebugTextAddsFrameAndProgressOnlyToTweens) {
  auto plain = portrait();
  EXPECT_EQ(compositing::debugText(*plain, 0.5), "?");
  EXPECT_EQ(compositing::debugText(*tweenToLandscapeLeft(), 0.5),
            "animation to landscapeLeft - 90.0\nframe? 30\ntween: 0.5");
  const auto request = std::make_shared<CompositionRequest>(MediaTime(15, 30), tweenToLandscapeLeft(),
                                                            std::map<std::uint32_t, CompositionSourceFrame>{});
  EXPECT_DOUBLE_EQ(compositing::progress(*request), 0.5);
}

TEST_F(FrameCompositorTest, TheDebugLabelIsDrawnOnlyWhenAskedFor) {
  frameTemplate(canvas).configure(compositor, {128, 128});
  const QImage without = render(tweenToLandscapeLeft(), MediaTime(15, 30), recordedFrame(kLandscapeContent));
  compositor.showDebug = true;
  const QImage with = render(tweenToLandscapeLeft(), MediaTime(15, 30), recordedFrame(kLandscapeContent));
  EXPECT_NE(with, without);
  // The label's 70% black box lies over the screen at the centre.
  EXPECT_LT(test::pixelAt(with, 150, 300).lightness(), test::pixelAt(without, 150, 300).lightness() / 2);
}

TEST_F(FrameCompositorTest, ARequestBetweenTheTwoCancelStepsFinishesCancelledAndTheNextRenders) {
  frameTemplate(canvas).configure(compositor, {128, 128});
  const auto frame = recordedFrame(kPortraitContent);
  Future<PixelBuffer> before = test::startFrame(compositor, portrait(), MediaTime(1, 30), frame);
  Future<PixelBuffer> between;
  compositor.setBetweenCancelStepsForTesting(
      [&] { between = test::startFrame(compositor, portrait(), MediaTime(2, 30), frame); });
  compositor.cancelAllPendingRequests();
  EXPECT_NE(before.get(), nullptr);  // submitted before the call: drawn
  EXPECT_THROW(between.get(), CancelledError);
  Future<PixelBuffer> after = test::startFrame(compositor, portrait(), MediaTime(3, 30), frame);
  EXPECT_NE(after.get(), nullptr);
}

TEST_F(FrameCompositorTest, PooledBuffersAreClearedBeforeTheyAreDrawnInto) {
  frameTemplate(canvas).configure(compositor, {128, 128});
  // Drawn and let go: its buffer, blue and grey at the bottom, goes back to the pool.
  test::startFrame(compositor, portrait(), MediaTime(1, 30), recordedFrame(kPortraitContent)).get();

  // No source frame: the substitute (that buffer) shows through the opening as the black underlay.
  frameTemplate(canvas, false).configure(compositor, {128, 128});
  const QImage missing = render(portrait(), MediaTime(2, 30), nullptr);
  EXPECT_EQ(test::pixelAt(missing, 150, 300), QColor(Qt::black));
  // Without background what the device leaves is transparent, not the earlier frame's blue.
  const QImage reused = render(portrait(), MediaTime(3, 30), recordedFrame(kPortraitContent));
  EXPECT_EQ(test::pixelAt(reused, 150, 10).alpha(), 0);
  EXPECT_EQ(test::pixelAt(missing, 150, 10).alpha(), 0);
}

TEST_F(FrameCompositorTest, ARequestOfAnotherInstructionClassFails) {
  frameTemplate(canvas).configure(compositor, {128, 128});
  auto other = std::make_shared<VideoCompositionInstruction>();
  other->timeRange = {MediaTime(0, 1), MediaTime(1, 1)};
  auto request =
      std::make_shared<CompositionRequest>(MediaTime(0, 1), other, std::map<std::uint32_t, CompositionSourceFrame>{});
  auto result = request->result();
  compositor.startRequest(request);
  EXPECT_THROW(result.get(), RimloTemplate1Compositor::PixelBufferRequestError);
}

}  // namespace
}  // namespace rimlo
