// The picture operations in the output's y-up coordinates: the background fill, turns and growth
// about the centre, the screen mask and the debug label.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include "VidlaneRimlo/compositing/CompositingImageOperations.h"

namespace rimlo {
namespace {

constexpr double kPi = std::numbers::pi;

QImage solid(int width, int height, QColor color = Qt::gray) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

void expectRect(const MediaRect& actual, const MediaRect& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
  EXPECT_NEAR(actual.width, expected.width, 1e-9);
  EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

struct RecipeCase {
  const char* name;
  std::function<PictureRecipe()> make;
  MediaRect extent;
  MediaRect crop;  // in the source's coordinates
};

TEST(CompositingImageOperationsTest, RecipesPlacePicturesWhereTheRulesSay) {
  const RecipeCase cases[] = {
      {"a 4000x2000 picture fills a 1000x1000 canvas from its middle square, halved",
       [] {
         return makeTemplateBackground(solid(4000, 2000), {1000, 1000});
       },
       {0, 0, 1000, 1000},
       {1000, 0, 2000, 2000}},
      {"a 2000x1000 picture gives its middle 1000x1000 square at scale 1",
       [] {
         return makeTemplateBackground(solid(2000, 1000), {1000, 1000});
       },
       {0, 0, 1000, 1000},
       {500, 0, 1000, 1000}},
      {"a quarter turn of 100x200 keeps the centre and lies across",
       [] { return PictureRecipe::of(solid(100, 200)).rotatedAroundCenter(kPi / 2); },
       {-50, 50, 200, 100},
       {0, 0, 100, 200}},
      {"growing 100x200 by (10, 10) keeps the centre",
       [] { return PictureRecipe::of(solid(100, 200)).expandedAroundCenter(10, 10); },
       {-5, -5, 110, 210},
       {0, 0, 100, 200}},
      {"scaling about the centre by 2",
       [] { return PictureRecipe::of(solid(100, 200)).scaledAroundCenter(2.0); },
       {-50, -100, 200, 400},
       {0, 0, 100, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureRecipe recipe = c.make();
    expectRect(recipe.extent(), c.extent);
    expectRect(recipe.crop(), c.crop);
  }
}

// A positive angle turns clockwise as seen: the top of an upright picture faces right.
TEST(CompositingImageOperationsTest, APositiveQuarterTurnPutsTheTopOnTheRight) {
  QImage picture = solid(100, 200, Qt::green);
  QPainter(&picture).fillRect(0, 0, 100, 20, Qt::red);  // the top edge (y down in the picture)
  const QImage drawn = PictureRecipe::of(picture).rotatedAroundCenter(kPi / 2).translated(50, -50).render({200, 100});
  EXPECT_EQ(QColor(drawn.pixel(195, 50)), QColor(Qt::red));  // right edge
  EXPECT_EQ(QColor(drawn.pixel(5, 50)), QColor(Qt::green));  // left edge
}

TEST(CompositingImageOperationsTest, TheMaskIsOpaqueBlackInsideAndTransparentAtTheCornerTips) {
  // Radii from 4 pixels up leave the tip pixel wholly outside the curve.
  for (const double radius : {4.0, 8.0, 40.0}) {
    SCOPED_TRACE(radius);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 100, 200), radius, radius);
    const auto mask = makeRoundedRectMask(path, 100, 200);
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ(mask->pixel(50, 100), qRgba(0, 0, 0, 255));
    for (const QPoint tip : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 199), QPoint(99, 199)}) {
      EXPECT_EQ(qAlpha(mask->pixel(tip)), 0) << tip.x() << "," << tip.y();
    }
  }
}

TEST(CompositingImageOperationsTest, AMaskSizeThatIsNotAWholePositiveNumberGivesNothing) {
  QPainterPath path;
  path.addRect(0, 0, 10, 10);
  for (const auto& [width, height] :
       std::vector<std::pair<double, double>>{{0, 10}, {-4, 10}, {10.5, 10}, {NAN, 10}, {10, INFINITY}, {1e12, 10}}) {
    EXPECT_FALSE(makeRoundedRectMask(path, width, height).has_value()) << width << " x " << height;
  }
  EXPECT_TRUE(makeRoundedRectMask(path, 10, 10).has_value());
}

TEST(CompositingImageOperationsTest, TheLabelIsAsLargeAsItsTextOnASeventyPercentBlackBox) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(100);
  const QFontMetricsF metrics(font);
  const QImage one = makeDebugLabelImage("tween");
  EXPECT_NEAR(one.width(), metrics.horizontalAdvance("tween"), 2);
  EXPECT_NEAR(one.height(), metrics.height(), 2);
  const QImage three = makeDebugLabelImage("tween\nframe? 30\ntween: 0.5");
  EXPECT_NEAR(three.height(), 2 * metrics.lineSpacing() + metrics.height(), 3);
  EXPECT_GT(three.width(), one.width());
  // A corner holds no text: the box's own 70% black, the shadow hardly reaching it.
  const QRgb corner = one.pixel(0, 0);
  EXPECT_EQ(qRed(corner), 0);
  EXPECT_NEAR(qAlpha(corner), 0.7 * 255, 20);
  // Somewhere the white text stands out.
  bool white = false;
  for (int y = 0; y < one.height() && !white; ++y) {
    for (int x = 0; x < one.width() && !white; ++x) white = qRed(one.pixel(x, y)) > 240;
  }
  EXPECT_TRUE(white);
}

}  // namespace
}  // namespace rimlo
