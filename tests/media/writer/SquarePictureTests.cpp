// Pictures copied into their square: centred, never stretched, the bars black, cleared only
// when a pooled frame's picture changes size.
#include <gtest/gtest.h>

#include "media/writer/SquarePicture.h"
#include "tests/support/LiveViewTestSupport.h"

namespace rimlo {
namespace {

TEST(SquarePicture, PlacesThePictureAtTheCentreOfItsSquare) {
  struct Row {
    int side, width, height;
    SquarePlacement expected;
  };
  const Row rows[] = {
      {2532, 1170, 2532, {681, 0, 340, 0}},  // a phone upright: bars left and right
      {2532, 2532, 1170, {0, 681, 0, 340}},  // turned: bars above and below
      {520, 240, 520, {140, 0, 70, 0}},
      {520, 241, 519, {139, 0, 69, 0}},  // odd sides: luma rounded down, chroma at half that
      {64, 64, 64, {0, 0, 0, 0}},
      {64, 80, 32, {0, 16, 0, 8}},  // wider than the square: cut, not shifted off
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " in " + std::to_string(row.side));
    const auto at = placeInSquare(row.side, row.width, row.height);
    EXPECT_EQ(at.lumaX, row.expected.lumaX);
    EXPECT_EQ(at.lumaY, row.expected.lumaY);
    EXPECT_EQ(at.chromaX, row.expected.chromaX);
    EXPECT_EQ(at.chromaY, row.expected.chromaY);
    // The content rectangle ((M - w) / 2, (M - h) / 2) to within half a pixel.
    if (row.width <= row.side) {
      EXPECT_LE(std::abs(at.lumaX - (row.side - row.width) / 2.0), 0.5);
    }
    if (row.height <= row.side) {
      EXPECT_LE(std::abs(at.lumaY - (row.side - row.height) / 2.0), 0.5);
    }
  }
}

// The rows of one plane as text: 'p' where the picture's value is, '.' for the bar's, '?' else.
std::vector<std::string> plane(const AVFrame& frame, int index, int columns, int rows, std::uint8_t picture,
                               std::uint8_t bar) {
  std::vector<std::string> lines;
  for (int y = 0; y < rows; ++y) {
    std::string line;
    for (int x = 0; x < columns; ++x) {
      const std::uint8_t value = frame.data[index][y * frame.linesize[index] + x];
      line += value == picture ? 'p' : value == bar ? '.' : '?';
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(SquarePicture, CopiesIntoI420WithBlackBarsClearedWhenTheSizeChanges) {
  SquarePicture square(8, AV_PIX_FMT_YUV420P);
  const auto upright = test::makeFlatVideo(4, 8, 200, 90, 240, MediaTime(1, 1));
  AVFrame* frame = nullptr;
  {
    const auto mapped = upright->mapVideo();
    frame = &square.place(*mapped);
  }
  EXPECT_EQ(frame->width, 8);
  EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(frame->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
  const std::vector<std::string> uprightLuma(8, "..pppp..");
  EXPECT_EQ(plane(*frame, 0, 8, 8, 200, 16), uprightLuma);
  EXPECT_EQ(plane(*frame, 1, 4, 4, 90, 128), std::vector<std::string>(4, ".pp."));
  EXPECT_EQ(plane(*frame, 2, 4, 4, 240, 128), std::vector<std::string>(4, ".pp."));

  // Turned: the same pooled frame, its old picture cleared away.
  const auto turned = test::makeFlatVideo(8, 4, 200, 90, 240, MediaTime(2, 1));
  AVFrame* again = nullptr;
  {
    const auto mapped = turned->mapVideo();
    again = &square.place(*mapped);
  }
  EXPECT_EQ(again, frame);
  EXPECT_EQ(square.pooledFrames(), 1u);
  EXPECT_EQ(plane(*again, 0, 8, 8, 200, 16),
            (std::vector<std::string>{"........", "........", "pppppppp", "pppppppp", "pppppppp", "pppppppp",
                                      "........", "........"}));
  EXPECT_EQ(plane(*again, 2, 4, 4, 240, 128), (std::vector<std::string>{"....", "pppp", "pppp", "...."}));
}

TEST(SquarePicture, CopiesIntoNv12AndTakesAnotherFrameWhileTheEncoderHoldsOne) {
  SquarePicture square(6, AV_PIX_FMT_NV12);
  const auto picture = test::makeFlatVideo(2, 6, 180, 100, 150, MediaTime(1, 1));
  const auto mapped = picture->mapVideo();
  AVFrame& first = square.place(*mapped);
  EXPECT_EQ(plane(first, 0, 6, 6, 180, 16), std::vector<std::string>(6, "..pp.."));
  // Interleaved Cb Cr: the chroma pair at column 1 of 2.
  EXPECT_EQ(first.data[1][2], 100);
  EXPECT_EQ(first.data[1][3], 150);
  EXPECT_EQ(first.data[1][0], 128);
  // An encoder keeping a reference makes the frame unwritable: the pool makes another.
  OwnedFrame held(av_frame_clone(&first));
  AVFrame& second = square.place(*mapped);
  EXPECT_NE(&second, &first);
  EXPECT_EQ(square.pooledFrames(), 2u);
  EXPECT_EQ(plane(second, 0, 6, 6, 180, 16), std::vector<std::string>(6, "..pp.."));
}

}  // namespace
}  // namespace rimlo
