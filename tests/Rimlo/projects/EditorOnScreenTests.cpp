/*
 * Runs the editor in a process of its own on a test X session and judges it by screenshots. The
 * probe prints where its picture lies on the screen, and the test steers it by appending lines to
 * a command file in the fixture's folder. Each command is followed by a wait for the probe's
 * answer and a short sleep, because the answer can come before the screen shows the change.
 * Playback is paused before the finish changes, so the last two shots can be compared point by
 * point.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/Rimlo/projects/ProjectsTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/XSession.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::XSession;

// Adds up the three channel differences, from 0 to 765, and ignores alpha. White against (235,
// 235, 235) gives 60, which firstEdge() still takes for background.
int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The first point from `from` towards `to` whose colour differs clearly from the background at `from`,
// and a few pixels further in, inside what it found.
std::optional<QPoint> firstEdge(const QImage& screen, QPoint from, QPoint to) {
  const QRgb background = screen.pixel(from);
  // One pixel along each axis towards the target: (100, 300) to (400, 300) gives (1, 0). The two
  // points must share a row or a column, or the loop would step past the target without ever
  // equalling it.
  const QPoint step((to.x() > from.x()) - (to.x() < from.x()), (to.y() > from.y()) - (to.y() < from.y()));
  for (QPoint at = from; at != to; at += step) {
    if (distance(screen.pixel(at), background) > 60) return at + step * 3;
  }
  return std::nullopt;
}

// The editor of a portrait recording of a moving picture, in a window of its own on a bare desktop.
class EditorOnScreen : public test::ProjectsTest {
 protected:
  void SetUp() override {
    if (const QString missing = XSession::missingProgram({.windowManager = false, .compositor = false});
        !missing.isEmpty()) {
      GTEST_SKIP() << missing.toStdString() << " is not installed";
    }
    ASSERT_TRUE(session.start({.windowManager = false, .compositor = false}));
    environment = session.environment();
    environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
    environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((folder.path() / "cache").string()));
    test::RecordedMovieFixtureOptions options;
    options.sessionEnd = MediaTime(110, 1);
    package = makePackage("Screen", R"({"deviceFinish":"white"})", recordMovie(options));
  }
  // The stream closes at the end of the statement, so the line is in the file before this returns.
  // It must append, since the probe rereads the whole file and skips as many lines as it has
  // already done.
  void command(const char* line) { std::ofstream(folder.path() / "commands", std::ios::app) << line << "\n"; }
  QImage shot(const char* name) { return session.screenshot(folder.path() / name); }

  XSession session;
  QProcessEnvironment environment;
  ChildProcess probe;
  std::filesystem::path package;
};

TEST_F(EditorOnScreen, TheFrameSurroundsThePlayingScreenAndTakesTheChosenFinish) {
  ASSERT_TRUE(probe.start(
      RIMLO_EDITOR_PROBE,
      {QString::fromStdString(package.string()), QString::fromStdString((folder.path() / "commands").string())},
      environment));
  const auto line = probe.waitForLine("video ", 60000ms);
  ASSERT_TRUE(line.has_value()) << "no frames played";
  // The word "video" is field 0, so the place and size are fields 1 to 4, in screen coordinates
  // that can be used on the screenshots directly.
  const QStringList fields = line->split(' ');
  const QRect video(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt());
  ASSERT_GT(video.width(), 100);
  const QPoint centre = video.center();

  const QImage first = shot("first.png");
  std::this_thread::sleep_for(1s);  // a second of playing, on the screen's real time
  const QImage second = shot("second.png");
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  EXPECT_GT(distance(first.pixel(centre), second.pixel(centre)), 0) << "the screen plays";

  // From each side of the picture inwards: the background, then the frame, before the screen.
  const QPoint sides[] = {{video.left() + 1, centre.y()},
                          {video.right() - 1, centre.y()},
                          {centre.x(), video.top() + 1},
                          {centre.x(), video.bottom() - 1}};
  // The moving picture has to stand still first, otherwise a difference between the next two shots
  // could come from the recording and not from the finish.
  command("pause");
  ASSERT_TRUE(probe.waitForLine("paused", 5000ms).has_value());
  std::this_thread::sleep_for(300ms);  // the last frame drawn
  const QImage before = shot("before.png");
  std::vector<QPoint> frame;
  for (const QPoint& side : sides) {
    const auto edge = firstEdge(before, side, centre);
    ASSERT_TRUE(edge.has_value()) << side.x() << "," << side.y();
    EXPECT_GT(std::abs(edge->x() - centre.x()) + std::abs(edge->y() - centre.y()), 20) << "well before the centre";
    frame.push_back(*edge);
  }

  command("finish");
  const auto swapped = probe.waitForLine("swapped ", 30000ms);
  ASSERT_TRUE(swapped.has_value());
  std::this_thread::sleep_for(300ms);
  const QImage after = shot("after.png");
  int changed = 0;
  for (const QPoint& at : frame) changed += distance(before.pixel(at), after.pixel(at)) > 30 ? 1 : 0;
  EXPECT_GE(changed, 2) << "the frame's colour follows the finish (" << swapped->toStdString() << ")";
  // This point lies one pixel inside the picture, where firstEdge() took its background colour, so
  // a change here would mean that more than the frame was redrawn.
  EXPECT_LT(distance(before.pixel(sides[0]), after.pixel(sides[0])), 10) << "the background stays";
}

}  // namespace
}  // namespace rimlo
