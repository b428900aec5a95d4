#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QVariant>
#include <numbers>

#include "Rimlo/interface/PieSegment.h"

namespace rimlo {
namespace {

// Whether the wedge covers the middle of each quarter of a 200 × 200 square, in the order lower
// right, upper right, upper left, lower left (y grows downwards).
std::array<bool, 4> quarters(const PieSegment& segment) {
  QImage image(200, 200, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.fillPath(segment.path(QRectF(0, 0, 200, 200)), Qt::black);
  painter.end();
  const auto filled = [&](int x, int y) { return qRed(image.pixel(x, y)) < 128; };
  EXPECT_FALSE(filled(3, 3)) << "a corner outside the circle";
  return {filled(135, 135), filled(135, 65), filled(65, 65), filled(65, 135)};
}

TEST(PieSegment, TheArcTurnsTheWayOfAClockwiseArcInYDownCoordinates) {
  constexpr double pi = std::numbers::pi;
  struct Case {
    const char* what;
    double start, end;
    std::array<bool, 4> covered;
  };
  const std::vector<Case> cases = {
      {"0 to 90 degrees leaves only the lower right", 0, pi / 2, {false, true, true, true}},
      {"0 to 270 degrees fills only the upper right", 0, 3 * pi / 2, {false, true, false, false}},
      {"0 to -90 degrees fills the upper right", 0, -pi / 2, {false, true, false, false}},
      {"180 to 90 degrees fills the lower left", pi, pi / 2, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    const PieSegment segment(c.start, c.end);
    EXPECT_EQ(quarters(segment), c.covered) << c.what;
  }
}

TEST(PieSegment, TheAnimatedValueIsTheEndInDegreesAndLeavesTheStart) {
  PieSegment segment(0.25, 0.0);
  int changes = 0;
  QObject::connect(&segment, &PieSegment::changed, [&] { ++changes; });
  ASSERT_TRUE(segment.setProperty("animatableData", 90.0));
  EXPECT_DOUBLE_EQ(segment.end(), std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(segment.property("animatableData").toDouble(), 90.0);
  EXPECT_EQ(segment.start(), 0.25);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace rimlo
