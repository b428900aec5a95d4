// DebugTemplate1: the screen upright in the middle of the canvas at its screen size, the
// instruction's text over it, the background under it.
#include <gtest/gtest.h>

#include <numbers>

#include "VidlaneRimlo/compositing/DebugTemplate1.h"
#include "foundation/threading/BackgroundPool.h"
#include "tests/VidlaneRimlo/compositing/CompositingTestSupport.h"

namespace rimlo {
namespace {

using Instruction = ExternalDeviceRecordingCompositionInstruction;
constexpr double kPi = std::numbers::pi;
const QColor kRed(255, 0, 0), kGreen(0, 200, 0), kBlue(0, 0, 255);

std::shared_ptr<const AVFrame> landscapeFrame() {
  QImage picture(128, 128, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::black);
  QPainter painter(&picture);
  painter.fillRect(0, 32, 128, 64, kGreen);
  painter.fillRect(0, 32, 64, 32, kRed);
  painter.end();
  return test::decodedFrame(picture);
}

bool isRed(QColor c) {
  return c.red() > c.green() + 30 && c.red() > c.blue() + 30;
}
bool isGreen(QColor c) {
  return c.green() > c.red() + 30 && c.green() > c.blue() + 30;
}
// The share of the pixels of `area` (y up) that `test` accepts.
double share(const QImage& frame, const MediaRect& area, bool (*test)(QColor)) {
  int hits = 0, all = 0;
  for (double y = area.y + 2; y < area.y + area.height - 2; y += 3) {
    for (double x = area.x + 2; x < area.x + area.width - 2; x += 3) {
      ++all;
      hits += test(test::pixelAt(frame, x, y)) ? 1 : 0;
    }
  }
  return static_cast<double>(hits) / all;
}

class DebugTemplate1Test : public ::testing::Test {
 protected:
  DebugTemplate1Test() { compositor.renderContextChanged(VideoCompositionRenderContext::make({600, 600})); }
  QImage render(const DebugTemplate1& look, MediaSize natural, double p) {
    look.configure(compositor, natural);
    auto tween = std::make_shared<Instruction>(Instruction::tween(
        1, {MediaTime(0, 30), MediaTime(30, 30)}, {0, 32, 128, 64}, {200.0 / 128, 100.0 / 64}, kPi / 2, -kPi / 2, 0));
    return test::startFrame(compositor, tween, MediaTime(static_cast<std::int64_t>(p * 30), 30), landscapeFrame())
        .get()
        ->copy();
  }

  BackgroundPool pool{2, 8};
  DebugTemplate1Compositor compositor{pool};
};

TEST_F(DebugTemplate1Test, TheScreenIsNeverTurnedAndTheLabelLiesInTheMiddle) {
  const DebugTemplate1 look{{600, 600}, std::nullopt};
  for (const double p : {0.0, 0.5}) {
    SCOPED_TRACE(p);
    const QImage frame = render(look, {128, 128}, p);
    // The 200 by 100 screen centred at (300, 300), under the label's box: its top-left quarter
    // stays top-left (red), the others green; the white text takes a part of each.
    EXPECT_GT(share(frame, {200, 300, 100, 50}, isRed), 0.6);
    EXPECT_GT(share(frame, {200, 250, 100, 50}, isGreen), 0.6);
    EXPECT_GT(share(frame, {300, 250, 100, 50}, isGreen), 0.6);
    EXPECT_EQ(test::pixelAt(frame, 10, 10).alpha(), 0);                    // nothing drawn there, and cleared
    EXPECT_FALSE(test::near(test::pixelAt(frame, 300, 300), kGreen, 40));  // the label's box
  }
}

TEST_F(DebugTemplate1Test, TheBackgroundLiesUnderTheScreenAndTheNaturalSizeChangesNothing) {
  QImage blue(10, 10, QImage::Format_ARGB32_Premultiplied);
  blue.fill(kBlue);
  const DebugTemplate1 look{{600, 600}, blue};
  const QImage first = render(look, {128, 128}, 0.25);
  EXPECT_TRUE(test::near(test::pixelAt(first, 10, 10), kBlue, 0));
  EXPECT_EQ(render(look, {4000, 10}, 0.25), first);
}

}  // namespace
}  // namespace rimlo
