/*
 * Checks the onboarding steps by the pixels a user would see. Each test starts the step window as
 * a child process in the fixture's X session, waits for its "shown" line, takes from it where
 * header, title, status and mark stand, and measures those places in a screenshot. The test of the
 * five completing steps then clicks, waits for "completed" and looks for the green ring in a
 * second screenshot. Each screenshot must follow its line, because the child delays the line until
 * the picture has had time to settle.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <chrono>
#include <cmath>
#include <numbers>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;

struct Regions {
  QRect header;
  QRect title;
  QRect status;
  QPoint mark;
};

// Expects the whole line of 19 words. Splitting at spaces puts the labels at 0, 1, 6, 11 and 16,
// so the numbers start at 2, 7, 12 and 17; a new word in the child's line shifts these indices.
Regions regionsOf(const QString& line) {
  const QStringList parts = line.split(' ');
  auto rect = [&](int at) {
    return QRect(parts[at].toInt(), parts[at + 1].toInt(), parts[at + 2].toInt(), parts[at + 3].toInt());
  };
  // "shown header x y w h title x y w h status x y w h mark x y"
  return {rect(2), rect(7), rect(12), QPoint(parts[17].toInt(), parts[18].toInt())};
}

// How many pixels of `area` differ clearly from the colour at its first pixel's row start, the
// ground the widget stands on.
int inkIn(const QImage& shot, const QRect& area, QRgb ground) {
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = shot.pixel(x, y);
      // The three channel differences are summed, so a pixel 30 off in each channel (90) still
      // counts as ground and one 31 off in each (93) is ink. This keeps faint edge smoothing out
      // of the count.
      if (std::abs(qRed(pixel) - qRed(ground)) + std::abs(qGreen(pixel) - qGreen(ground)) +
              std::abs(qBlue(pixel) - qBlue(ground)) >
          90)
        ++ink;
    }
  }
  return ink;
}

// Green has to stand out from the other channels, not just be bright: (60, 200, 90) passes, while
// white fails because its green does not exceed its red by 50.
bool isGreen(QRgb pixel) {
  return qGreen(pixel) > 120 && qGreen(pixel) > qRed(pixel) + 50 && qGreen(pixel) > qBlue(pixel) + 30;
}

int greenIn(const QImage& shot, const QRect& area) {
  int green = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) green += isGreen(shot.pixel(x, y)) ? 1 : 0;
  return green;
}

// Whether the mark's ring is green at each of 16 angles: some pixel between 10 and 15 pixels out.
bool ringGreenAllRound(const QImage& shot, QPoint centre) {
  for (int i = 0; i < 16; ++i) {
    // Steps of 22.5 degrees, so 16 of them make the full circle. A single angle without green
    // fails the ring, which catches a sweep that stopped short.
    const double angle = i * std::numbers::pi / 8;
    bool found = false;
    // Half-pixel steps over a band of radii allow for the ring's exact radius and for rounding to
    // whole pixels; the first green pixel ends the search at this angle.
    for (double radius = 10; radius <= 15 && !found; radius += 0.5) {
      found = isGreen(shot.pixel(centre + QPoint(static_cast<int>(std::lround(radius * std::cos(angle))),
                                                 static_cast<int>(std::lround(radius * std::sin(angle))))));
    }
    if (!found) return false;
  }
  return true;
}

class StepsOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.windowManager = false;
    options_.compositor = false;
    // Skipping here leaves SetUp before the session starts and keeps the test body from running,
    // so a machine without the program reports a skip and not a failure.
    if (const QString missing = rimlo::test::XSession::missingProgram(options_); !missing.isEmpty()) {
      GTEST_SKIP() << missing.toStdString() << " is not installed";
    }
    ASSERT_TRUE(session_.start(options_));
    environment_ = session_.environment();
    // The child draws from the same built resources that wallpaperAt() reads; otherwise the corner
    // comparison would set two different pictures against each other.
    environment_.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  }

  rimlo::test::XSessionOptions options_;
  rimlo::test::TemporaryFolder folder_;
  rimlo::test::XSession session_;
  QProcessEnvironment environment_;
};

// The wallpaper as the header draws it: scaled to cover the band, centred.
QImage wallpaperAt(QSize size) {
  QSvgRenderer renderer(QString(RIMLO_BUILT_RESOURCE_DIR) + "/images/wallpaper-meadow.svg");
  QImage natural(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
  natural.fill(Qt::transparent);
  QPainter painter(&natural);
  renderer.render(&painter);
  painter.end();
  // Expanding makes the picture at least as large as `size` both ways, and the copy below cuts the
  // surplus evenly. A 400 by 200 picture for a 300 by 300 band becomes 600 by 300 and loses 150
  // columns on each side.
  const QImage covering = natural.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return covering.copy((covering.width() - size.width()) / 2, (covering.height() - size.height()) / 2, size.width(),
                       size.height());
}

TEST_F(StepsOnScreen, EachStepShowsItsHeaderTitleAndControlsAndCompletesWithAGreenRing) {
  int shown = 0;
  // The model step is left out because a click does not complete it; it has a test of its own.
  for (const char* name : {"connect", "trust", "reconnect", "camera", "accessory"}) {
    SCOPED_TRACE(name);
    ++shown;
    rimlo::test::ChildProcess window;
    ASSERT_TRUE(window.start(RIMLO_STEP_WINDOW, {name}, environment_));
    const auto line = window.waitForLine("shown ", 30000ms);
    ASSERT_TRUE(line.has_value());
    const Regions regions = regionsOf(*line);
    const QImage pending = session_.screenshot(folder_.path() / (std::string(name) + "-pending.png"));
    ASSERT_FALSE(pending.isNull());

    // The header: the wallpaper at its corners, the step's picture over its middle.
    const QImage wallpaper = wallpaperAt(regions.header.size());
    // Both points lie 3 pixels inside the band: the last column is width - 1, so width - 4 is 3
    // short of it.
    for (const QPoint corner : {QPoint(3, 3), QPoint(regions.header.width() - 4, regions.header.height() - 4)}) {
      const QRgb seen = pending.pixel(regions.header.topLeft() + corner);
      const QRgb drawn = wallpaper.pixel(corner);
      EXPECT_LT(std::abs(qRed(seen) - qRed(drawn)) + std::abs(qGreen(seen) - qGreen(drawn)) +
                    std::abs(qBlue(seen) - qBlue(drawn)),
                30)
          << "corner " << corner.x() << "," << corner.y();
    }
    int pictureInk = 0;
    // Of the 14400 pixels in this square, more than 300 must differ from the bare wallpaper.
    // Screenshot positions are made relative to the header before the wallpaper is read.
    const QRect middle(regions.header.center() - QPoint(60, 60), QSize(120, 120));
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
      for (int x = middle.left(); x <= middle.right(); ++x) {
        const QRgb seen = pending.pixel(x, y);
        const QRgb drawn = wallpaper.pixel(QPoint(x, y) - regions.header.topLeft());
        if (std::abs(qRed(seen) - qRed(drawn)) + std::abs(qGreen(seen) - qGreen(drawn)) +
                std::abs(qBlue(seen) - qBlue(drawn)) >
            60)
          ++pictureInk;
      }
    }
    EXPECT_GT(pictureInk, 300) << "no picture over the wallpaper";

    // The title's corner pixel has to be free of text. It serves as ground for the status region
    // too, so both must stand on the same colour.
    const QRgb ground = pending.pixel(regions.title.topLeft() + QPoint(1, 1));
    EXPECT_GT(inkIn(pending, regions.title, ground), 40) << "the title region holds no text";
    EXPECT_GT(inkIn(pending, regions.status, ground), 8) << "neither spinner nor Continue shows";
    // Reaches 18 pixels each way from the centre and so encloses the whole band, up to 15 pixels
    // out, in which the ring is sought after completion.
    const QRect markArea(regions.mark - QPoint(18, 18), QSize(37, 37));
    EXPECT_EQ(greenIn(pending, markArea), 0) << "the mark shows before completion";

    // A new place each time: a pointer moved to where it already is never reports the move.
    ASSERT_TRUE(session_.click(regions.header.topLeft() + QPoint(20 + 9 * shown, 20)));
    const auto done = window.waitForLine("completed ", 30000ms);
    ASSERT_TRUE(done.has_value());
    // Where the mark stands now: the camera step's inset shrinks on completion.
    const QStringList at = done->split(' ');
    const QPoint mark(at[2].toInt(), at[3].toInt());
    const QImage completed = session_.screenshot(folder_.path() / (std::string(name) + "-completed.png"));
    ASSERT_FALSE(completed.isNull());
    EXPECT_TRUE(ringGreenAllRound(completed, mark)) << "the mark's ring is not green all round";
    // Every step window opens at the same place, so this one has to go before the next is started
    // and photographed.
    window.stop();
  }
}

TEST_F(StepsOnScreen, TheModelStepShowsItsPickerWithThePhonesModels) {
  rimlo::test::ChildProcess window;
  ASSERT_TRUE(window.start(RIMLO_STEP_WINDOW, {"model"}, environment_));
  const auto line = window.waitForLine("shown ", 30000ms);
  ASSERT_TRUE(line.has_value());
  // The child prints this line right after "shown", so the two are awaited in that order.
  const auto models = window.waitForLine("models ", 30000ms);
  ASSERT_TRUE(models.has_value());
  // An A15 phone with an iPhone 13's screen size: the three models of that size, newest first.
  EXPECT_EQ(models->trimmed().toStdString(), "models iPhone 14|iPhone 13 Pro|iPhone 13");
  const Regions regions = regionsOf(*line);
  const QImage shot = session_.screenshot(folder_.path() / "model.png");
  ASSERT_FALSE(shot.isNull());
  const QRgb ground = shot.pixel(regions.title.topLeft() + QPoint(1, 1));
  EXPECT_GT(inkIn(shot, regions.title, ground), 40) << "the title region holds no text";
  // For this step the status region is the picker, with more to draw than a spinner, hence the
  // higher limit of 40.
  EXPECT_GT(inkIn(shot, regions.status, ground), 40) << "the picker is not drawn";
}

}  // namespace
