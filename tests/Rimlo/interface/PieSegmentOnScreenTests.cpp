#include <gtest/gtest.h>

#include <QImage>
#include <chrono>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;

enum class Seen { red, blue, icon, ground, other };

Seen classify(QRgb pixel) {
  const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
  if (r > 200 && g < 60 && b < 60) return Seen::red;
  if (b > 200 && r < 60 && g < 60) return Seen::blue;
  if (r < 60 && g < 60 && b < 60) return Seen::icon;
  if (r > 200 && g > 200 && b > 200) return Seen::ground;
  return Seen::other;
}

// The wedges on a real screen, over the status icon: the red 0 to 90 degree wedge leaves the lower
// right quarter of its square to the icon, the blue 0 to 270 degree one covers only the upper right.
TEST(PieSegmentOnScreen, WedgesStandWhereTheirQuartersSayOverTheStatusIcon) {
  // A bare server: the window stands where it asks, its pixels as it painted them.
  rimlo::test::XSessionOptions options;
  options.windowManager = false;
  options.compositor = false;
  if (const QString missing = rimlo::test::XSession::missingProgram(options); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  rimlo::test::TemporaryFolder folder;
  rimlo::test::XSession session;
  ASSERT_TRUE(session.start(options));
  QProcessEnvironment environment = session.environment();
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  rimlo::test::ChildProcess window;
  ASSERT_TRUE(window.start(RIMLO_PIE_WINDOW, {}, environment));
  const auto line = window.waitForLine("pie ", 30000ms);
  ASSERT_TRUE(line.has_value());
  const QStringList parts = line->split(' ');
  const QPoint origin(parts[1].toInt(), parts[2].toInt());
  const QImage shot = session.screenshot(folder.path() / "pie.png");
  ASSERT_FALSE(shot.isNull());

  struct Probe {
    const char* what;
    QPoint at;  // in the window
    Seen expected;
  };
  const std::vector<Probe> probes = {
      {"red: upper right", {165, 35}, Seen::red},
      {"red: upper left", {35, 35}, Seen::red},
      {"red: lower left", {35, 165}, Seen::red},
      {"red square, lower right: the icon's frame", {150, 150}, Seen::icon},
      {"red square, lower right: the icon's screen", {120, 120}, Seen::ground},
      {"blue: upper right", {365, 35}, Seen::blue},
      {"blue square, upper left: the icon's frame", {250, 50}, Seen::icon},
      {"blue square, lower left: outside the icon", {215, 185}, Seen::ground},
      {"blue square, lower right: the icon's frame", {350, 150}, Seen::icon},
  };
  for (const Probe& probe : probes) {
    EXPECT_EQ(classify(shot.pixel(origin + probe.at)), probe.expected) << probe.what;
  }
}

}  // namespace
