/*
 * Runs the device pane as a separate program in an X session started for the test and judges it by
 * screenshots. The program prints the rectangles of its rows and of the minus button; the test
 * cuts each row into icon, name and status areas and counts the drawn pixels in them. It then
 * clicks the second row and the button and counts again. Waiting for each printed line keeps the
 * two processes in step.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdlib>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using rimlo::test::XSession;

// Used both for the check of missing programs and for the start, so the skip covers just what this
// session needs.
const rimlo::test::XSessionOptions kBareServer{.windowManager = false, .compositor = false};

// Pixels of `area` that differ clearly from its first pixel, the ground the row stands on.
int inkIn(const QImage& shot, const QRect& area) {
  // The area's top left pixel has to be bare ground. As the reference comes from the area itself,
  // an evenly coloured row counts as empty whatever its colour.
  const QRgb ground = shot.pixel(area.topLeft());
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = shot.pixel(x, y);
      // The three channel differences are added up: a grey that is off by 20 in each gives 60 and
      // is not counted, one off by 21 gives 63 and is.
      if (std::abs(qRed(pixel) - qRed(ground)) + std::abs(qGreen(pixel) - qGreen(ground)) +
              std::abs(qBlue(pixel) - qBlue(ground)) >
          60)
        ++ink;
    }
  }
  return ink;
}

struct RowAreas {
  QRect icon, name, status;
};

// The first two words are skipped, then every four give one row's x, y, width and height. Ten
// words make two rows, read from words 2 and 6; an incomplete group at the end is dropped.
std::vector<RowAreas> rowsOf(const QString& line) {
  const QStringList parts = line.split(' ');
  std::vector<RowAreas> rows;
  for (int at = 2; at + 3 < parts.size(); at += 4) {
    const QRect cell(parts[at].toInt(), parts[at + 1].toInt(), parts[at + 2].toInt(), parts[at + 3].toInt());
    const int textLeft = cell.left() + 30;
    // The name lies above the middle line and the status below it. For a cell at y 0 of height 40
    // the middle is 19, the name covers 2 to 18 and the status 20 to 37, so neither counts pixels
    // of the other.
    const int middle = cell.center().y();
    rows.push_back({QRect(cell.left() + 2, cell.top() + 2, 24, cell.height() - 4),
                    QRect(textLeft, cell.top() + 2, 120, middle - cell.top() - 2),
                    QRect(textLeft, middle + 1, 120, cell.bottom() - middle - 2)});
  }
  return rows;
}

// Two phones listed: each row's icon, name and status line drawn where the row lies; forgetting one
// leaves one row drawn.
TEST(DevicesPaneOnScreen, RowsAreDrawnAndAForgottenRowGoes) {
  if (const QString missing = XSession::missingProgram(kBareServer); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  // Declared before the session and the probe, so it is destroyed after both and its folders exist
  // as long as they run.
  rimlo::test::TemporaryFolder folder;
  XSession screen;
  ASSERT_TRUE(screen.start(kBareServer));
  auto environment = screen.environment();
  environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  rimlo::test::ChildProcess probe;
  ASSERT_TRUE(probe.start(RIMLO_DEVICES_PANE_WINDOW, {}, environment));

  const auto listed = probe.waitForLine("rows ", 30000ms);
  ASSERT_TRUE(listed.has_value());
  const auto rows = rowsOf(*listed);
  ASSERT_EQ(rows.size(), 2U) << listed->toStdString();
  const auto minus = probe.waitForLine("minus ", 30000ms);
  ASSERT_TRUE(minus.has_value());

  const QImage shot = screen.screenshot(folder.path() / "two-rows.png");
  ASSERT_FALSE(shot.isNull());
  for (std::size_t row = 0; row < rows.size(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_GT(inkIn(shot, rows[row].icon), 15) << "the icon";
    EXPECT_GT(inkIn(shot, rows[row].name), 30) << "the name";
    EXPECT_GT(inkIn(shot, rows[row].status), 15) << "the status line under the name";
  }

  // The second row selected, then the minus button; the scripted desktop answers "Forget".
  ASSERT_TRUE(screen.click(rows[1].name.center()));
  // Word 0 is the tag; words 1 to 4 are the button's x, y, width and height, used directly as
  // screen coordinates.
  const QStringList place = minus->split(' ');
  ASSERT_TRUE(screen.click(QRect(place[1].toInt(), place[2].toInt(), place[3].toInt(), place[4].toInt()).center()));
  // Awaited before the second screenshot, which could otherwise still show both rows.
  const auto answered = probe.waitForLine("answered ", 30000ms);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, "answered 1");
  const QImage after = screen.screenshot(folder.path() / "one-row.png");
  ASSERT_FALSE(after.isNull());
  EXPECT_GT(inkIn(after, rows[0].name), 30) << "the row that stays";
  EXPECT_EQ(inkIn(after, rows[1].name), 0) << "the forgotten row is gone";
  EXPECT_EQ(inkIn(after, rows[1].icon), 0);
  probe.stop();
}

}  // namespace
