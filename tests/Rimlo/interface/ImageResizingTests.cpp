#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Rimlo/interface/ImageResizing.h"

namespace rimlo {
namespace {

QImage picture(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  if (!image.isNull()) image.fill(QColor(200, 40, 10));
  return image;
}

TEST(ImageResizing, FittingScalesUniformlyAndRoundsDown) {
  struct Case {
    const char* what;
    QSize image;
    QSizeF target;
    std::optional<QSize> result;
  };
  const std::vector<Case> cases = {
      {"a wide image", {64, 32}, {17, 17}, QSize(17, 8)},
      {"a square icon", {32, 32}, {17, 17}, QSize(17, 17)},
      {"a tall image into a wide box", {10, 40}, {100, 20}, QSize(5, 20)},
      {"an image without width", {0, 10}, {17, 17}, std::nullopt},
      {"an image without height", {10, 0}, {17, 17}, std::nullopt},
      {"an empty box", {32, 32}, {0, 17}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto fitted = resizedToFit(picture(c.image.width(), c.image.height()), c.target);
    ASSERT_EQ(fitted.has_value(), c.result.has_value()) << c.what;
    if (!fitted) continue;
    EXPECT_EQ(fitted->size(), *c.result) << c.what;
    EXPECT_EQ(fitted->format(), QImage::Format_ARGB32_Premultiplied) << c.what;
    EXPECT_EQ(fitted->pixelColor(fitted->width() / 2, fitted->height() / 2), QColor(200, 40, 10)) << c.what;
  }
}

TEST(ImageResizing, SizesWithoutAPictureGiveNone) {
  const double infinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const QSizeF size : {QSizeF(0, 10), QSizeF(10, 0), QSizeF(0.9, 10), QSizeF(-4, 10), QSizeF(infinity, 10),
                            QSizeF(10, nan), QSizeF(40000, 1), QSizeF(20000, 20000)}) {
    EXPECT_FALSE(resized(picture(8, 8), size).has_value()) << size.width() << " × " << size.height();
  }
  EXPECT_FALSE(resized(QImage(), QSizeF(8, 8)).has_value());
  // Whole pixels: a fractional size is truncated.
  EXPECT_EQ(resized(picture(8, 8), QSizeF(3.7, 2.2))->size(), QSize(3, 2));
}

TEST(ImageResizing, TranslucentPixelsAreCopiedNotBlended) {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(QColor(0, 0, 255, 100));
  const auto larger = resized(image, QSizeF(8, 8));
  ASSERT_TRUE(larger.has_value());
  EXPECT_NEAR(larger->pixelColor(4, 4).alpha(), 100, 1);
  EXPECT_EQ(larger->pixelColor(4, 4).blue(), 255);
}

}  // namespace
}  // namespace rimlo
