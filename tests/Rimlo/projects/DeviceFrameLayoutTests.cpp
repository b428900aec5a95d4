/*
 * Checks how large a picture the layout makes for a device, and how wide a border, within a square
 * of 1080. The first test passes model, orientations and pictures directly and compares exact
 * numbers; the second starts from a recorded movie file, so that model and orientations come out
 * of the recording.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Rimlo/projects/DeviceFrameLayout.h"
#include "tests/Rimlo/projects/ProjectsTestSupport.h"

namespace rimlo {
namespace {

using Orientation = ExternalDeviceRecording::DeviceOrientation;

TEST(DeviceFrameLayoutTest, ThePictureFitsTheTurningDeviceInsideItsSquare) {
  const auto model = DeviceModel::fromID("iPhone13,2");  // 1170 by 2532 screen pixels
  ASSERT_TRUE(model);
  ASSERT_EQ(model->screenPixelSize(), (DeviceModel::PixelSize{1170, 2532}));
  QImage frame(1200, 2000, QImage::Format_ARGB32_Premultiplied);  // 600 by 1000 points
  frame.setDevicePixelRatio(2);
  struct Case {
    const char* name;
    std::vector<Orientation> orientations;
    std::optional<QImage> frameImage;
    double paddingScale;
    MediaSize size;
    double padding;
  };
  // The border is half of what the device's diagonal exceeds its height by, times the padding
  // scale: for 1170 by 2532 the diagonal is 2789.2515, and 257.2515 / 2 / 3 gives 42.8753. That
  // leaves 1080 - 85.7506 = 994.2494 for the height, hence 459.428 for the width, and with both
  // borders 545.1786. Landscape swaps the sides, mixed orientations need the full square, and no
  // ranges count as portrait. The frame picture's 600 by 1000 points give 27.6984 the same way.
  const Case cases[] = {
      {"portrait only",
       {Orientation::portrait, Orientation::portraitUpsideDown},
       std::nullopt,
       1.0 / 3,
       {545.1786, 1080},
       42.8753},
      {"landscape only",
       {Orientation::landscapeLeft, Orientation::landscapeRight},
       std::nullopt,
       1.0 / 3,
       {1080, 545.1786},
       42.8753},
      {"both", {Orientation::portrait, Orientation::landscapeLeft}, std::nullopt, 1.0 / 3, {1080, 1080}, 42.8753},
      {"no ranges", {}, std::nullopt, 1.0 / 3, {545.1786, 1080}, 42.8753},
      {"no border", {Orientation::portrait}, std::nullopt, 0, {499.0521, 1080}, 0},
      {"sized by the frame picture's points", {Orientation::portrait}, frame, 1.0 / 3, {670.1587, 1080}, 27.6984},
  };
  QImage background(4, 4, QImage::Format_RGB32);
  background.fill(Qt::green);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = makeDeviceFrameLayout(*model, c.orientations, c.frameImage, background, 1080, c.paddingScale);
    // The expected values are rounded to four decimals, so they are compared within a thousandth.
    EXPECT_NEAR(layout.size.width, c.size.width, 1e-3);
    EXPECT_NEAR(layout.size.height, c.size.height, 1e-3);
    EXPECT_NEAR(layout.padding.width, c.padding, 1e-3);
    EXPECT_NEAR(layout.padding.height, c.padding, 1e-3);
    ASSERT_TRUE(layout.rimlo);
    EXPECT_EQ(layout.rimlo->hardwarePixelSize, (MediaSize{1170, 2532}));
    EXPECT_EQ(layout.rimlo->cornerRadius, model->screenCornerRadius());
    EXPECT_EQ(layout.rimlo->image.has_value(), c.frameImage.has_value());
    if (layout.rimlo->image) {
      EXPECT_EQ(layout.rimlo->image->devicePixelRatio(), 1.0);  // the compositor counts pixels
      EXPECT_EQ(layout.rimlo->image->size(), QSize(1200, 2000));
    }
    ASSERT_TRUE(layout.background);
    EXPECT_EQ(layout.background->pixel(0, 0), background.pixel(0, 0));
  }
}

TEST(DeviceFrameLayoutTest, ARecordingIsLaidOutFromItsModelAndRanges) {
  test::TemporaryFolder folder;
  BackgroundPool pool(2, 16);
  test::RecordedMovieFixtureOptions options;
  options.modelIdentifier = "iPhone13,2";
  // Deliberately far smaller than the phone's screen: the hardware size expected below must come
  // from the model, not from the captured frames.
  options.captured = {128, 64};
  options.orientations = {
      {{128, 64}, CaptureDeviceOrientation::landscapeLeft, CaptureRotationDirection::instant, options.sessionStart}};
  const auto path = folder.path() / "landscape.mov";
  test::writeRecordedMovieFixture(path, options);
  const auto recording = ExternalDeviceRecording::load(MovieAsset::atPath(path, pool)).get();
  const auto layout = makeDeviceFrameLayout(recording, DeviceFinish::blue, std::nullopt, 1080, 1.0 / 3);
  ASSERT_TRUE(layout.rimlo);
  EXPECT_EQ(layout.rimlo->hardwarePixelSize, (MediaSize{1170, 2532}));
  // The only range is landscape, so the width takes the full 1080 and the height stays below it.
  EXPECT_NEAR(layout.size.width, 1080, 1e-3);
  EXPECT_LT(layout.size.height, 1080);
  EXPECT_FALSE(layout.background);
}

}  // namespace
}  // namespace rimlo
