#include <gtest/gtest.h>

#include "VidlaneRimlo/liveview/LivePictureConverter.h"
#include "media/picture/ColorPicture.h"
#include "tests/support/LiveViewTestSupport.h"

namespace rimlo {
namespace {

using Filter = LivePictureConverter::Filter;

QImage convert(LivePictureConverter& converter, const SampleBufferRef& frame, QSize size, double radius = 0) {
  const auto mapped = frame->mapVideo();
  EXPECT_TRUE(mapped);
  return mapped ? converter.convert(*mapped, size, radius) : QImage();
}

// The live picture as the view painted it before the conversion moved off the GUI thread:
// swscale's bilinear filter straight to RGB. Today's picture must look the same (mean CIE94
// difference below 1, about what an eye can just tell apart side by side).
TEST(LivePictureConverter, TheDefaultPictureLooksLikeTheBilinearOneAtWholeAndOtherSizes) {
  const auto screen = test::makeScreenVideo(1170, 2532);
  for (QSize size : {QSize(390, 844), QSize(402, 870), QSize(300, 649), QSize(1170, 2532)}) {
    LivePictureConverter chosen;
    LivePictureConverter before(Filter::bilinear);
    const QImage picture = convert(chosen, screen, size);
    const QImage reference = convert(before, screen, size);
    ASSERT_EQ(picture.size(), size);
    const float difference = averageDeltaE(test::rgbPicture(reference), test::rgbPicture(picture));
    EXPECT_LT(difference, 1.0f) << size.width() << "x" << size.height();
    RecordProperty("deltaE_" + std::to_string(size.width()), std::to_string(difference));
  }
}

TEST(LivePictureConverter, RoundsTheCornersIntoTheAlphaAndKeepsTheRestOpaque) {
  LivePictureConverter converter;
  const auto red = test::makeFlatVideo(120, 240, 81, 90, 240);
  const QImage square = convert(converter, red, QSize(40, 80));
  EXPECT_EQ(square.format(), QImage::Format_RGB32) << "opaque, so that painting it is a plain copy";
  EXPECT_EQ(square.pixelColor(0, 0).alpha(), 255);
  EXPECT_EQ(square.pixelColor(39, 79).alpha(), 255);

  const QImage rounded = convert(converter, red, QSize(40, 80), 10);
  ASSERT_EQ(rounded.format(), QImage::Format_ARGB32_Premultiplied);
  for (QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 79), QPoint(39, 79)}) {
    EXPECT_EQ(rounded.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
  }
  // On the arc: partly covered; along the straight edges and inside: opaque red.
  const int arc = rounded.pixelColor(6, 0).alpha();
  EXPECT_GT(arc, 0);
  EXPECT_LT(arc, 255);
  for (QPoint inside : {QPoint(0, 40), QPoint(20, 0), QPoint(39, 40), QPoint(20, 79), QPoint(20, 40), QPoint(10, 10)}) {
    const QColor colour = rounded.pixelColor(inside);
    EXPECT_EQ(colour.alpha(), 255) << inside.x() << "," << inside.y();
    EXPECT_GT(colour.red(), 240);
  }
  // Premultiplied: no colour where there is no coverage.
  EXPECT_EQ(qRed(reinterpret_cast<const QRgb*>(rounded.constScanLine(0))[0]), 0);
}

// The GUI thread paints a picture while the worker converts the next: the converter must never
// write into an image someone still holds, and must not allocate once the holders let go.
TEST(LivePictureConverter, NeverWritesIntoAPictureStillHeldAndReusesThoseLetGo) {
  LivePictureConverter converter;
  const QImage red = convert(converter, test::makeFlatVideo(64, 128, 81, 90, 240), QSize(32, 64));
  const uchar* redMemory = red.constBits();
  std::vector<const uchar*> memory;
  for (int i = 0; i < 4; ++i) {
    QImage blue = convert(converter, test::makeFlatVideo(64, 128, 41, 240, 110), QSize(32, 64));
    EXPECT_NE(blue.constBits(), redMemory);
    memory.push_back(blue.constBits());
  }
  EXPECT_GT(red.pixelColor(16, 32).red(), 240) << "the held picture was written over";
  // Each blue one was let go before the next: the same memory every time.
  EXPECT_EQ(memory[1], memory[0]);
  EXPECT_EQ(memory[3], memory[0]);
}

TEST(LivePictureConverter, EveryFilterGivesThePictureAtTheSizeAskedOrNothing) {
  const auto frame = test::makeFlatVideo(96, 192, 126, 128, 128);
  for (Filter filter : {Filter::box, Filter::area, Filter::fastBilinear, Filter::bilinear}) {
    LivePictureConverter converter(filter);
    for (QSize size : {QSize(32, 64), QSize(31, 63), QSize(96, 192), QSize(150, 300)}) {
      const QImage image = convert(converter, frame, size);
      ASSERT_EQ(image.size(), size);
      const QColor centre = image.pixelColor(size.width() / 2, size.height() / 2);
      EXPECT_NEAR(centre.red(), 128, 2);
      EXPECT_NEAR(centre.green(), 128, 2);
    }
    EXPECT_TRUE(convert(converter, frame, QSize(0, 64)).isNull());
    EXPECT_EQ(converter.conversionCount(), 4u);
  }
}

}  // namespace
}  // namespace rimlo
