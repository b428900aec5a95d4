#include <gtest/gtest.h>

#include <QColor>
#include <vector>

#include "media/picture/Nv12Scaling.h"

namespace rimlo {
namespace {

TEST(Nv12Scaling, AWholeFactorIsTheSameWholeRatioOnBothSides) {
  struct Case {
    int sourceWidth, sourceHeight, width, height, factor;
  };
  const Case cases[] = {
      {1170, 2532, 390, 844, 3},    // an iPhone 13 screen at its point size
      {1170, 2532, 1170, 2532, 1},  // shown at its pixel size
      {1170, 2532, 585, 1266, 2},   // 2:1; the picture's width is odd
      {1170, 2532, 402, 870, 0},    // not whole
      {1170, 2532, 390, 1266, 0},   // whole, but not the same on both sides
      {64, 128, 4, 8, 16},          // the largest factor whose block sums fit 16 bits
      {68, 136, 4, 8, 0},           // 17, one more: too large
      {1170, 2532, 0, 844, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wholeReductionFactor(c.sourceWidth, c.sourceHeight, c.width, c.height), c.factor)
        << c.sourceWidth << "x" << c.sourceHeight << " to " << c.width << "x" << c.height;
  }
}

TEST(Nv12Scaling, ABoxAveragesEachBlockOfLumaAndOfEachColourRounded) {
  // 8 x 4 pixels reduced by 2 to 4 x 2. Luma blocks, left to right, top to bottom.
  const std::uint8_t luma[4 * 8] = {
      10,  20,  0, 0, 254, 255, 7, 7,  //
      30,  40,  0, 1, 255, 255, 7, 8,  // means 25, 0.25, 254.75, 7.25
      100, 100, 1, 1, 0,   255, 9, 9,  //
      100, 101, 1, 2, 0,   255, 9, 9,  // means 100.25, 1.25, 127.5, 9
  };
  // Two chroma rows of four Cb Cr pairs; one chroma row of two pairs out.
  const std::uint8_t chroma[2 * 8] = {
      100, 200, 110, 210, 16, 240, 16, 240,  //
      120, 220, 130, 230, 17, 241, 17, 241,  // Cb 115, Cr 215; Cb 16.5, Cr 240.5
  };
  std::vector<std::uint8_t> outLuma(4 * 2), outChroma(4 * 1);
  boxReduceNv12({luma, 8, chroma, 8, 8, 4}, 2, {outLuma.data(), 4, outChroma.data(), 4, 4, 2});
  EXPECT_EQ(outLuma, (std::vector<std::uint8_t>{25, 0, 255, 7, 100, 1, 128, 9}));
  EXPECT_EQ(outChroma, (std::vector<std::uint8_t>{115, 215, 17, 241}));
}

TEST(Nv12Scaling, AFlatPictureKeepsItsExactColourThroughEveryFactor) {
  for (int factor : {2, 3, 4, 5, 7, 16}) {
    for (std::uint8_t value : {16, 17, 128, 234, 235, 255}) {
      const int width = 2 * factor, height = 4 * factor;
      std::vector<std::uint8_t> luma(width * height, value), chroma(width * height / 2, value);
      std::vector<std::uint8_t> outLuma(2 * 4, 0), outChroma(2 * 2, 0);
      boxReduceNv12({luma.data(), width, chroma.data(), width, width, height}, factor,
                    {outLuma.data(), 2, outChroma.data(), 2, 2, 4});
      EXPECT_EQ(outLuma, std::vector<std::uint8_t>(8, value)) << "factor " << factor << ", value " << int(value);
      EXPECT_EQ(outChroma, std::vector<std::uint8_t>(4, value)) << "factor " << factor << ", value " << int(value);
    }
  }
}

TEST(Nv12Scaling, AnOddTargetsLastColourSamplesAverageWhatTheSourceCovers) {
  // 10 x 6 pixels by 2 to 5 x 3: the target's colour is 3 x 2 samples; the last column of them
  // covers one source colour column (not two), the last row one source colour row.
  std::vector<std::uint8_t> luma(10 * 6, 50);
  // Source colour: 5 x 3 pairs; Cb is 10 x column + row, Cr is 200.
  std::vector<std::uint8_t> chroma(10 * 3);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 5; ++column) {
      chroma[row * 10 + 2 * column] = static_cast<std::uint8_t>(10 * column + row);
      chroma[row * 10 + 2 * column + 1] = 200;
    }
  }
  std::vector<std::uint8_t> outLuma(5 * 3, 0), outChroma(6 * 2, 0);
  boxReduceNv12({luma.data(), 10, chroma.data(), 10, 10, 6}, 2, {outLuma.data(), 5, outChroma.data(), 6, 5, 3});
  EXPECT_EQ(outLuma, std::vector<std::uint8_t>(15, 50));
  // Cb of target sample (c, r): mean of source columns 2c..2c+1 and rows 2r..2r+1 that exist.
  const std::vector<std::uint8_t> expected = {
      6, 200, 26, 200, 41, 200,  // rows 0, 1: (0+10+1+11)/4 = 5.5, (20+30+21+31)/4 = 25.5, (40+41)/2 = 40.5
      7, 200, 27, 200, 42, 200,  // row 2 alone: (2+12)/2, (22+32)/2, 42
  };
  EXPECT_EQ(outChroma, expected);
}

TEST(Nv12Scaling, ATargetThatIsNotTheSourceDividedIsLeftAlone) {
  std::vector<std::uint8_t> luma(12 * 12, 90), chroma(12 * 6, 90);
  std::vector<std::uint8_t> outLuma(4 * 4, 1), outChroma(4 * 2, 1);
  boxReduceNv12({luma.data(), 12, chroma.data(), 12, 12, 12}, 2, {outLuma.data(), 4, outChroma.data(), 4, 4, 4});
  EXPECT_EQ(outLuma, std::vector<std::uint8_t>(16, 1));
}

TEST(Nv12Scaling, ConvertsVideoRangeBt601ToRgbRounded) {
  struct Case {
    std::uint8_t y, cb, cr;
    int r, g, b;
  };
  const Case cases[] = {
      {16, 128, 128, 0, 0, 0},     {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
      {81, 90, 240, 255, 0, 0},    {145, 54, 34, 0, 255, 0},       {41, 240, 110, 0, 0, 255},
      {100, 90, 240, 255, 22, 21}, {0, 128, 128, 0, 0, 0},         {255, 128, 128, 255, 255, 255},
  };
  for (const Case& c : cases) {
    const std::uint8_t luma[4] = {c.y, c.y, c.y, c.y};
    const std::uint8_t chroma[2] = {c.cb, c.cr};
    std::uint32_t pixels[4] = {};
    rgb32FromNv12({luma, 2, chroma, 2, 2, 2}, pixels, 2 * 4);
    for (std::uint32_t pixel : pixels) {
      EXPECT_EQ(qAlpha(pixel), 255);
      EXPECT_NEAR(qRed(pixel), c.r, 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
      EXPECT_NEAR(qGreen(pixel), c.g, 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
      EXPECT_NEAR(qBlue(pixel), c.b, 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    }
  }
}

TEST(Nv12Scaling, EachColourSampleServesItsTwoByTwoPixelsOnly) {
  // 6 x 4 pixels, 3 x 2 colour samples: red, blue, red above; blue, red, blue below. Odd stride.
  const std::uint8_t luma[4 * 7] = {
      81, 81, 41, 41, 81, 81, 0,  //
      81, 81, 41, 41, 81, 81, 0,  //
      41, 41, 81, 81, 41, 41, 0,  //
      41, 41, 81, 81, 41, 41, 0,  //
  };
  const std::uint8_t chroma[2 * 6] = {90, 240, 240, 110, 90, 240, 240, 110, 90, 240, 240, 110};
  std::vector<std::uint32_t> pixels(6 * 4 + 2, 0x12345678);
  rgb32FromNv12({luma, 7, chroma, 6, 6, 4}, pixels.data(), 6 * 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool red = (x / 2 + y / 2) % 2 == 0;
      const QColor colour = QColor::fromRgb(pixels[y * 6 + x]);
      EXPECT_EQ(colour.red() > 200, red) << x << "," << y;
      EXPECT_EQ(colour.blue() > 200, !red) << x << "," << y;
    }
  }
  EXPECT_EQ(pixels[24], 0x12345678u) << "wrote past the picture";
}

}  // namespace
}  // namespace rimlo
