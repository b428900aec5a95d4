/*
 * Runs the built program on an X screen started for the test and judges its onboarding from
 * outside, through screenshots, xdotool and the program's log. The screen comes up first, then a
 * temporary profile with a settings file, then the program. The test polls the log until
 * onboarding has made its decision, and looks for the window after that, since an earlier look
 * would prove nothing. The wait also ends when the program exits, so a crash fails at the next
 * check instead of using up the timeout.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using rimlo::test::XSession;

// With no window manager running, nothing but the program places its window, so the centring check
// measures the program's own placing.
const rimlo::test::XSessionOptions kBareServer{.windowManager = false, .compositor = false};
constexpr int kWindowWidth = 480;  // the steps' width, the welcome screen's too
constexpr int kClipSide = 350;

// Reads the file from its start on each call, so it can be polled while the program still writes.
// A file that does not exist yet has no lines and gives false.
bool logHas(const std::filesystem::path& file, const std::string& text) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The onboarding window among the program's windows titled "Rimlo" (the status window is one too),
// as a picture of it; `id` gets its X window.
QImage onboardingShot(const XSession& screen, const std::filesystem::path& file, QString* id = nullptr) {
  const auto ids = screen.toolOutput("xdotool", {"search", "--onlyvisible", "--name", "^Rimlo$"});
  if (!ids) return {};
  for (const QString& found : ids->trimmed().split('\n', Qt::SkipEmptyParts)) {
    QImage shot = screen.screenshotOfWindow(found.trimmed(), file);
    // The title does not tell the two windows apart, the width does. A null picture has width 0
    // and is passed over too.
    if (shot.width() != kWindowWidth) continue;
    if (id != nullptr) *id = found.trimmed();
    return shot;
  }
  return {};
}

// The centre of an X window on the screen, from xdotool's "Position: x,y" and "Geometry: w x h".
std::optional<QPoint> centreOf(const XSession& screen, const QString& id) {
  const auto text = screen.toolOutput("xdotool", {"getwindowgeometry", id});
  if (!text) return std::nullopt;
  const QRegularExpression position(R"(Position: (\d+),(\d+))"), geometry(R"(Geometry: (\d+)x(\d+))");
  const auto p = position.match(*text), g = geometry.match(*text);
  if (!p.hasMatch() || !g.hasMatch()) return std::nullopt;
  // A window at 400,312 of size 480x400 gives (400 + 240, 312 + 200) = (640, 512). A negative
  // coordinate does not match \d+, so a window hanging off the left or top edge has already given
  // nullopt.
  return QPoint(p.captured(1).toInt() + g.captured(1).toInt() / 2, p.captured(2).toInt() + g.captured(2).toInt() / 2);
}

int darkPixels(const QImage& shot, const QRect& area) {
  int dark = 0;
  // bottom() and right() of a QRect are the last row and column inside it, hence <=. The area is
  // not clipped, so it must lie within the picture.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) dark += qGray(shot.pixel(x, y)) < 80 ? 1 : 0;
  return dark;
}

int whitePixels(const QImage& shot, const QRect& area) {
  int white = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) white += qGray(shot.pixel(x, y)) > 245 ? 1 : 0;
  return white;
}

int differingPixels(const QImage& a, const QImage& b, const QRect& area) {
  int differing = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  return differing;
}

// One run's profile and process. The order of the members matters: `log` is built from `folder`,
// and `rimlo` is destroyed first, while the folder still exists.
struct Program {
  explicit Program(const char* settings) {
    std::filesystem::create_directories(folder.path() / "config" / "Rimlo");
    // The unnamed stream closes at the end of this statement, so the settings are on disk before
    // start() can launch the program.
    std::ofstream(folder.path() / "config" / "Rimlo" / "settings.json") << settings;
  }
  bool start(const XSession& screen) {
    auto environment = screen.environment();
    environment.insert("RIMLO_LOG_STDERR", "1");
    environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
    environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
    return rimlo.start(RIMLO_EXECUTABLE, {}, environment, QString::fromStdString(log.string()),
                       rimlo::test::ChildProcess::Output::discarded);
  }
  rimlo::test::TemporaryFolder folder;
  std::filesystem::path log = folder.path() / "rimlo.log";
  rimlo::test::ChildProcess rimlo;
};

// A fresh profile: the first-time onboarding opens on the welcome screen, its clip playing on
// white above the dark headline.
TEST(WelcomeOnScreen, AFreshProfileOpensOnTheWelcomeScreenWithItsClipPlaying) {
  if (const QString missing = XSession::missingProgram(kBareServer); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  XSession screen;
  ASSERT_TRUE(screen.start(kBareServer));
  Program program(R"({"scanForAppleTV": false})");
  ASSERT_TRUE(program.start(screen));
  ASSERT_TRUE(rimlo::test::eventually(
      [&] {
        return logHas(program.log, "Opened onboarding in variant firstTimeOnboarding.") || !program.rimlo.isRunning();
      },
      30000ms));
  ASSERT_TRUE(program.rimlo.isRunning());

  QImage first;
  QString window;
  ASSERT_TRUE(rimlo::test::eventually(
      [&] {
        first = onboardingShot(screen, program.folder.path() / "first.png", &window);
        // The window can be on screen before it is painted, so the picture counts once more than
        // 1500 of these 1600 pixels are white. The corner ends at x = 39, left of the clip, which
        // begins at x = 65.
        return !first.isNull() && whitePixels(first, QRect(0, 0, 40, 40)) > 1500;
      },
      20000ms));
  // The clip plays for 2.5 s: a later picture of it differs.
  const QRect clip((kWindowWidth - kClipSide) / 2, 0, kClipSide, kClipSide);
  QImage second;
  EXPECT_TRUE(rimlo::test::eventually(
      [&] {
        second = onboardingShot(screen, program.folder.path() / "second.png");
        return !second.isNull() && differingPixels(first, second, clip) > 1000;
      },
      10000ms))
      << "the clip moves";
  // The check above does not stop the test, so a missing picture has to be caught before its
  // pixels are read.
  ASSERT_FALSE(second.isNull());
  // The band covers x 32 to 447 and y 378 to 417, which is 416 x 40 = 16640 pixels; more than 8320
  // of them must be white.
  const QRect headline(32, kClipSide + 28, kWindowWidth - 64, 40);
  EXPECT_GT(darkPixels(second, headline), 200) << "dark headline";
  EXPECT_GT(whitePixels(second, headline), headline.width() * headline.height() / 2) << "on white";
  EXPECT_TRUE(logHas(program.log, "Usage event Welcome Appeared"));
  const auto centre = centreOf(screen, window);
  ASSERT_TRUE(centre.has_value());
  EXPECT_LE((*centre - QPoint(640, 512)).manhattanLength(), 4) << "centred on the 1280 x 1024 screen";
}

TEST(WelcomeOnScreen, WithOnboardingCompletedNoOnboardingWindowOpens) {
  if (const QString missing = XSession::missingProgram(kBareServer); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  XSession screen;
  ASSERT_TRUE(screen.start(kBareServer));
  Program program(R"({"scanForAppleTV": false, "didCompleteOnboarding": true})");
  ASSERT_TRUE(program.start(screen));
  ASSERT_TRUE(rimlo::test::eventually(
      [&] {
        return logHas(program.log, "First time onboarding is already completed, no need to open it.") ||
               !program.rimlo.isRunning();
      },
      30000ms));
  ASSERT_TRUE(program.rimlo.isRunning());
  EXPECT_FALSE(logHas(program.log, "Opening onboarding in variant"));
  // The status window may well be open under the same title; its different width keeps it from
  // counting here.
  EXPECT_TRUE(onboardingShot(screen, program.folder.path() / "none.png").isNull());
}

}  // namespace
