/*
 * Checks the arithmetic behind moving, resizing, restoring, zooming, turning and duplicating
 * device windows, with plain rectangles and no real window. A resize goes through several of the
 * functions: cornerSize and resizeEdge turn the pointer's place into a zone, resizedSize turns the
 * zone and the movement into a size that keeps the ratio, and resizedOrigin places that size.
 * Rectangles have their origin at the bottom left with y growing upwards; fromQt and toQt convert
 * from and to Qt's downward y.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Rimlo/windows/DeviceWindowGeometry.h"

namespace rimlo::devicewindow {

// Lets GoogleTest print a zone by name in failures and traces; it is found through the enum's
// namespace, so it has to stay outside the unnamed one. The names are indexed by the enum's
// numeric value: their order must match, and a new zone needs a name here.
void PrintTo(ResizeEdge zone, std::ostream* out) {
  static const char* names[] = {"top",        "topRight", "right",   "bottomRight", "bottom",
                                "bottomLeft", "left",     "topLeft", "interior"};
  *out << names[static_cast<int>(zone)];
}

namespace {

// Zones of a 300 x 600 iPhone window: corner size 0.15 x 300 = 45, so the bottom-left band is
// 22.5 <= x + y < 45 and what lies nearer the corner point is no zone.
TEST(DeviceWindowGeometry, ZonesFollowTheCornerBandsAndTheEdgeMargins) {
  const QSizeF size(300, 600);
  const double corner = cornerSize(DeviceModel::Family::iPhone, size);
  EXPECT_DOUBLE_EQ(corner, 45);
  struct Row {
    const char* what;
    QPointF point;
    std::optional<ResizeEdge> zone;
  };
  // Each corner measures from its own point: (280, 10) is 20 from the right and 10 from the
  // bottom, sum 30, inside 22.5 to 45. At (5, 40) the sum is exactly 45, which is past the band,
  // so the nearby left edge takes it.
  const std::vector<Row> rows = {
      {"the dead tip at (1, 1)", {1, 1}, std::nullopt},
      {"just under half the band", {11, 11.4}, std::nullopt},
      {"half the band exactly", {11.25, 11.25}, ResizeEdge::bottomLeft},
      {"just under the band's end", {22, 22.9}, ResizeEdge::bottomLeft},
      {"at the band's end: the left edge", {5, 40}, ResizeEdge::left},
      {"past the band, near the bottom", {40, 5}, ResizeEdge::bottom},
      {"5 points inside the left edge, mid-height", {5, 300}, ResizeEdge::left},
      {"the right edge", {295, 300}, ResizeEdge::right},
      {"the top edge", {150, 595}, ResizeEdge::top},
      {"bottom right", {280, 10}, ResizeEdge::bottomRight},
      {"top left", {10, 580}, ResizeEdge::topLeft},
      {"top right", {280, 580}, ResizeEdge::topRight},
      {"the middle", {150, 300}, ResizeEdge::interior},
      {"outside to the left", {-1, 300}, std::nullopt},
      {"outside above", {150, 601}, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(resizeEdge(row.point, size, corner), row.zone) << row.what;
}

TEST(DeviceWindowGeometry, CornerSizesDependOnTheFramesFamily) {
  // Wider than high, to show which side counts: 60 is 0.15 of the shorter side, 400, not of the
  // width. With no family the corner is 20.
  const QSizeF size(1000, 400);
  EXPECT_DOUBLE_EQ(cornerSize(DeviceModel::Family::iPod, size), 60);
  EXPECT_DOUBLE_EQ(cornerSize(DeviceModel::Family::iPad, size), 24);
  EXPECT_DOUBLE_EQ(cornerSize(DeviceModel::Family::appleTV, size), 20);
  EXPECT_DOUBLE_EQ(cornerSize(std::nullopt, size), 20);
}

// Each zone's size and origin from a 300 x 600 window at (100, 200), ratio 1 : 2, the pointer
// moved (+50, +50) (our y grows upwards).
TEST(DeviceWindowGeometry, EachZoneGrowsFromItsOppositeSideOrAboutTheCentre) {
  const QRectF start(100, 200, 300, 600);
  const QSizeF aspect(1, 2);
  struct Row {
    ResizeEdge zone;
    QSizeF size;
    QPointF origin;
    QPointF originAboutCentre;
  };
  // Right: 300 + 50 = 350 wide, so 700 high; the extra 100 splits evenly and y drops from 200 to
  // 150. Bottom right: the width asks for 350 x 700, the height for 275 x 550, and the smaller
  // wins; the top stays at 800, so y = 800 - 550 = 250. About the centre, (250, 500) stays put:
  // 250 - 350 / 2 = 75 for the right edge.
  const std::vector<Row> rows = {
      {ResizeEdge::top, {325, 650}, {87.5, 200}, {87.5, 175}},
      {ResizeEdge::topRight, {325, 650}, {100, 200}, {87.5, 175}},
      {ResizeEdge::right, {350, 700}, {100, 150}, {75, 150}},
      {ResizeEdge::bottomRight, {275, 550}, {100, 250}, {112.5, 225}},
      {ResizeEdge::bottom, {275, 550}, {112.5, 250}, {112.5, 225}},
      {ResizeEdge::bottomLeft, {250, 500}, {150, 300}, {125, 250}},
      {ResizeEdge::left, {250, 500}, {150, 250}, {125, 250}},
      {ResizeEdge::topLeft, {250, 500}, {150, 200}, {125, 250}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.zone));
    const QSizeF size = resizedSize(row.zone, {50, 50}, aspect, start);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(resizedOrigin(row.zone, size, start, false), row.origin);
    EXPECT_EQ(resizedOrigin(row.zone, size, start, true), row.originAboutCentre);
  }
}

TEST(DeviceWindowGeometry, TheRightEdgeKeepsTheRatioAndTheDoubledDragGrowsAboutTheCentre) {
  const QRectF start(0, 0, 300, 600);
  const QSizeF size = resizedSize(ResizeEdge::right, {50, 0}, {1, 2}, start);
  EXPECT_EQ(size, QSizeF(350, 700));
  // The height grows by 100, half of it below the old origin.
  EXPECT_EQ(resizedOrigin(ResizeEdge::right, size, start, false), QPointF(0, -50));
  // With the modifier the loop doubles the movement: 400 x 800 about the old centre.
  const QSizeF doubled = resizedSize(ResizeEdge::right, {100, 0}, {1, 2}, start);
  EXPECT_EQ(doubled, QSizeF(400, 800));
  // Half of the doubled growth goes to each side, so the right edge moves from 300 to 350 and
  // stays under a pointer that moved 50.
  EXPECT_EQ(QRectF(resizedOrigin(ResizeEdge::right, doubled, start, true), doubled).center(), start.center());
}

TEST(DeviceWindowGeometry, ACornerFollowsThePointerComponentThatGivesTheSmallerWindow) {
  const QRectF start(0, 0, 300, 600);
  // Width wants 400 (area 400 x 800), height wants 610 (305 x 610): the height wins.
  EXPECT_EQ(resizedSize(ResizeEdge::topRight, {100, 10}, {1, 2}, start), QSizeF(305, 610));
  // Equal areas: the width decides.
  EXPECT_EQ(resizedSize(ResizeEdge::topRight, {10, 20}, {1, 2}, start), QSizeF(310, 620));
}

// The clamps: 180 on the shorter side, the visible width, and the visible height less 124.
TEST(DeviceWindowGeometry, FittingClampsAtTheMinimumAndTheVisibleFrameLessTheToolbarReserve) {
  const QSizeF visible(1440, 875);
  struct Row {
    const char* what;
    QSizeF size;
    QSizeF aspect;
    std::optional<QSizeF> visible;
    QSizeF expected;
  };
  // 875 - 124 = 751 is the greatest height, and at 1 : 2 that makes 375.5 wide. The landscape row
  // is held by the width instead: 1440 gives 720, which is under 751. In the last row the screen
  // is smaller than the minimum, and 180 on the shorter side still holds.
  const std::vector<Row> rows = {
      {"portrait, too narrow", {100, 200}, {1, 2}, visible, {180, 360}},
      {"landscape, too low", {300, 150}, {2, 1}, visible, {360, 180}},
      {"portrait, taller than VH - 124", {500, 1000}, {1, 2}, visible, {375.5, 751}},
      {"landscape, wider than the screen", {2000, 1000}, {2, 1}, visible, {1440, 720}},
      {"fits", {300, 600}, {1, 2}, visible, {300, 600}},
      {"no screen: only the minimum", {5000, 10000}, {1, 2}, std::nullopt, {5000, 10000}},
      {"the minimum wins over the screen", {100, 200}, {1, 2}, QSizeF(100, 100), {180, 360}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(fitIntoVisibleScreen(row.size, row.aspect, row.visible), row.expected) << row.what;
}

TEST(DeviceWindowGeometry, ARestoredFrameKeepsItsPlaceAndLongerSideWithTheDefaultProportions) {
  const QSizeF defaultSize(390, 844);
  // The saved frame is landscape, so the proportions are turned: 600 x 390 / 844 = 277.25, rounded
  // up to 278. Upright, 640 x 390 / 844 = 295.7 gives 296.
  EXPECT_EQ(restoredFrame({10, 20, 600, 300}, defaultSize), QRectF(10, 20, 600, 278));
  EXPECT_EQ(restoredFrame({10, 20, 300, 640}, defaultSize), QRectF(10, 20, 296, 640));
}

TEST(DeviceWindowGeometry, AFrameOnAScreenThatIsGoneLandsOnTheNearestOne) {
  const std::vector<QRectF> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Row {
    const char* what;
    QRectF saved;
    QRectF expected;
  };
  // A frame that touches a screen is left alone, even when part of it hangs over. Otherwise it
  // moves just far enough to lie inside the nearest one: 1920 + 1280 - 300 = 2900. One wider than
  // the screen cannot fit and starts at its left edge.
  const std::vector<Row> rows = {
      {"on a screen: kept", {100, 100, 300, 600}, {100, 100, 300, 600}},
      {"partly on a screen: kept", {1800, 100, 300, 600}, {1800, 100, 300, 600}},
      {"right of both: onto the right one", {4000, 100, 300, 600}, {2900, 100, 300, 600}},
      {"far above the first", {100, -3000, 300, 600}, {100, 0, 300, 600}},
      {"larger than the screen", {-5000, 0, 3000, 600}, {0, 0, 3000, 600}},
  };
  for (const auto& row : rows) EXPECT_EQ(placedOnNearestScreen(row.saved, screens), row.expected) << row.what;
  // With no screens there is nothing to move to, and the frame comes back unchanged.
  EXPECT_EQ(placedOnNearestScreen({4000, 0, 10, 10}, {}), QRectF(4000, 0, 10, 10));
}

TEST(DeviceWindowGeometry, ZoomModesGiveTheirSizes) {
  // Physical: 254 ppi is 10 pixels per millimetre, a 300 mm, 1200 point display 4 points per
  // millimetre: factor 2.5.
  EXPECT_EQ(physicalSize({1000, 2000}, 254, 1200, 300), std::optional<QSizeF>(QSizeF(400, 800)));
  // A zero in either place gives no size, where the calculation would have to divide by it.
  EXPECT_EQ(physicalSize({1000, 2000}, 254, 1200, 0), std::nullopt) << "a display without a physical size";
  EXPECT_EQ(physicalSize({1000, 2000}, 0, 1200, 300), std::nullopt);
  EXPECT_EQ(pointAccurateSize({1170, 2532}, 3), QSizeF(390, 844));
  // The flag chooses the side that sets the scale: true divides by the width, 585 / 1170 = 0.5,
  // and false by the height, 1266 / 2532 = 0.5.
  EXPECT_EQ(pixelAccurateSize({1000, 2000}, 585, {1170, 2532}, true), QSizeF(500, 1000));
  EXPECT_EQ(pixelAccurateSize({2000, 1000}, 1266, {1170, 2532}, false), QSizeF(1000, 500)) << "2532 divides";
  // A landscape window takes the base turned.
  EXPECT_EQ(zoomBaseSize({1000, 2000}, {300, 600}), QSizeF(1000, 2000));
  EXPECT_EQ(zoomBaseSize({1000, 2000}, {600, 300}), QSizeF(2000, 1000));
}

TEST(DeviceWindowGeometry, FitScreenCentresInTheVisibleFrame) {
  // The height is held to 875 - 124 = 751, which leaves 62 above and below, as much as the toolbar
  // panel and its gap need. Across, (1440 - 375.5) / 2 = 532.25.
  EXPECT_EQ(fitScreenFrame({1000, 2000}, {1, 2}, {0, 0, 1440, 875}), QRectF(532.25, 62, 375.5, 751));
  // A panel along the bottom and left moves the visible frame: the window is centred in it, not
  // offset from the screen's origin.
  EXPECT_EQ(fitScreenFrame({1000, 2000}, {1, 2}, {48, 30, 1440, 875}), QRectF(580.25, 92, 375.5, 751));
}

TEST(DeviceWindowGeometry, DefaultSizesComeFromThePictureElseThePixels) {
  // The picture's size is used when there is one: 1170 / 3 = 390. Without it the pixel size is
  // divided instead: 1179 / 3 = 393.
  EXPECT_EQ(defaultContentSize(QSizeF(1170, 2532), {1179, 2556}, 3), QSizeF(390, 844));
  EXPECT_EQ(defaultContentSize(std::nullopt, {1179, 2556}, 3), QSizeF(393, 852));
}

TEST(DeviceWindowGeometry, TurnsKeepTheCentreAndDuplicatesTakeTheNextIndex) {
  const QRectF portrait(100, 100, 390, 844);
  // The centre is (295, 522), so the turned frame starts at 295 - 422 = -127 and 522 - 195 = 327.
  // The square has the longer side, 844, about the same centre and so holds the frame in both
  // orientations.
  EXPECT_EQ(rotatedFrame(portrait, DeviceOrientation::landscape), QRectF(-127, 327, 844, 390));
  EXPECT_EQ(rotatedFrame(portrait, DeviceOrientation::portrait), portrait);
  EXPECT_EQ(rotationSquare(rotatedFrame(portrait, DeviceOrientation::landscape)), QRectF(-127, 100, 844, 844));
  // One more than the highest index in use; the free 2 is not filled. With none in use the first
  // duplicate is 2.
  EXPECT_EQ(nextDuplicateIndex({3, 1}), 4);
  EXPECT_EQ(nextDuplicateIndex({}), 2);
  EXPECT_EQ(duplicateArcPoint({10, 20}, 0), QPointF(10, 20));
  // The path is a half circle of radius 50 about (60, 20), ending 100 to the right of its start.
  // Points after the start allow for rounding.
  EXPECT_NEAR(duplicateArcPoint({10, 20}, 0.5).x(), 60, 1e-9);
  EXPECT_NEAR(duplicateArcPoint({10, 20}, 0.5).y(), 70, 1e-9) << "over the top of the half circle";
  EXPECT_NEAR(duplicateArcPoint({10, 20}, 1).x(), 110, 1e-9);
  EXPECT_NEAR(duplicateArcPoint({10, 20}, 1).y(), 20, 1e-9);
}

TEST(DeviceWindowGeometry, TheReflectionToTheDesktopsCoordinatesIsItsOwnInverse) {
  const QRectF qt(10, 20, 300, 600);
  // The sign of y is flipped and the origin moves to the other horizontal edge: -(20 + 600) =
  // -620. No screen height is involved, so the result does not depend on which screen the window
  // is on.
  EXPECT_EQ(fromQt(qt), QRectF(10, -620, 300, 600));
  EXPECT_EQ(toQt(fromQt(qt)), qt);
}

}  // namespace
}  // namespace rimlo::devicewindow
