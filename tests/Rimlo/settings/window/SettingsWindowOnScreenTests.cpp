#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <map>

#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;

QRect parseBox(const QStringList& parts, int skip) {
  return QRect(parts[skip].toInt(), parts[skip + 1].toInt(), parts[skip + 2].toInt(), parts[skip + 3].toInt());
}

// How many pixels of `area` differ clearly from `ground`.
int inkIn(const QImage& shot, const QRect& area, QColor ground) {
  int ink = 0;
  const QRect clipped = area & shot.rect();
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) >
          90) {
        ++ink;
      }
    }
  }
  return ink;
}

// The darkest grey level in `area`: the text's, on a light ground.
int darkest(const QImage& shot, const QRect& area) {
  int level = 255;
  const QRect clipped = area & shot.rect();
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) level = std::min(level, qGray(shot.pixel(x, y)));
  }
  return level;
}

// Whether `area` holds a coloured pixel (not grey), as the application's icon has.
bool hasColour(const QImage& shot, const QRect& area) {
  const QRect clipped = area & shot.rect();
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60) return true;
    }
  }
  return false;
}

QImage settledShot(rimlo::test::XSession& session, const std::filesystem::path& file) {
  QImage before;
  QImage settled;
  rimlo::test::eventually(
      [&] {
        const QImage shot = session.screenshot(file);
        if (!shot.isNull() && shot == before) settled = shot;
        before = shot;
        return !settled.isNull();
      },
      10000ms);
  return settled;
}

// The settings window under openbox: its toolbar's items with icons and titles, the selected one
// marked, the General rows with the dock row dimmed, and a click on "About" that shows the header
// in a window of another height.
TEST(SettingsWindowOnScreen, ToolbarItemsGeneralRowsAndTheAboutHeader) {
  if (const QString missing = rimlo::test::XSession::missingProgram(); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  rimlo::test::TemporaryFolder folder;
  rimlo::test::XSession session;
  ASSERT_TRUE(session.start({.compositor = false}));
  QProcessEnvironment environment = session.environment();
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  rimlo::test::ChildProcess probe;
  ASSERT_TRUE(probe.start(RIMLO_SETTINGS_PROBE, {QString::fromStdString(folder.path().string())}, environment));

  std::map<std::string, QRect> items;
  for (int i = 0; i < 3; ++i) {
    const auto line = probe.waitForLine("item ", i == 0 ? 30000ms : 5000ms);
    ASSERT_TRUE(line.has_value()) << "the settings window never became active";
    const auto parts = line->split(' ');
    items[parts[1].toStdString()] = parseBox(parts, 2);
  }
  std::map<std::string, std::pair<QRect, bool>> rows;
  for (int i = 0; i < 6; ++i) {
    const auto line = probe.waitForLine("row ", 5000ms);
    ASSERT_TRUE(line.has_value());
    const auto parts = line->split(' ');
    rows[parts[1].toStdString()] = {parseBox(parts, 2), parts[6] == "1"};
  }
  const auto windowLine = probe.waitForLine("window ", 5000ms);
  ASSERT_TRUE(windowLine.has_value());
  const QRect window = parseBox(windowLine->split(' '), 1);
  const auto generalLine = probe.waitForLine("pane general ", 5000ms);
  ASSERT_TRUE(generalLine.has_value());
  const int generalHeight = generalLine->split(' ')[2].toInt();

  const QImage shot = settledShot(session, folder.path() / "general.png");
  ASSERT_FALSE(shot.isNull());
  shot.save(QString::fromStdString((folder.path() / "general-kept.png").string()));
  // The toolbar's ground, just inside the window's top-right corner.
  const QColor ground = shot.pixelColor(window.right() - 3, window.top() + 3);
  for (const auto& [id, item] : items) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(window.contains(item.center()));
    // Icon above, title below.
    const QRect upper(item.left(), item.top(), item.width(), item.height() * 3 / 5);
    const QRect lower(item.left(), item.top() + item.height() * 3 / 5, item.width(), item.height() * 2 / 5);
    EXPECT_GT(inkIn(shot, upper, ground), 20) << "no icon drawn";
    EXPECT_GT(inkIn(shot, lower, ground), 10) << "no title drawn";
  }
  // The selected item is marked: its button's ground differs from an unselected one's.
  const auto groundOf = [&](const QRect& item) { return shot.pixelColor(item.left() + 3, item.top() + 3); };
  EXPECT_NE(groundOf(items["general"]), groundOf(items["about"]));
  EXPECT_EQ(groundOf(items["devices"]), groundOf(items["about"]));

  // The rows are on screen, the dock row's title dimmed against an enabled row's.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_FALSE(rows["alwaysShowDockIcon"].second);
  EXPECT_TRUE(rows["startAtLogin"].second);
  for (const auto& [name, row] : rows) EXPECT_TRUE(window.contains(row.first)) << name;
  EXPECT_GT(darkest(shot, rows["alwaysShowDockIcon"].first), darkest(shot, rows["startAtLogin"].first) + 40)
      << "the dock row is not dimmed";

  ASSERT_TRUE(session.click(items["about"].center()));
  const auto aboutLine = probe.waitForLine("pane about ", 10000ms);
  ASSERT_TRUE(aboutLine.has_value()) << "the click did not select About";
  const int aboutHeight = aboutLine->split(' ')[2].toInt();
  EXPECT_NE(aboutHeight, generalHeight);
  std::map<std::string, QRect> header;
  for (int i = 0; i < 3; ++i) {
    const auto line = probe.waitForLine("header ", 5000ms);
    ASSERT_TRUE(line.has_value());
    const auto parts = line->split(' ');
    header[parts[1].toStdString()] = parseBox(parts, 2);
  }
  const QImage about = settledShot(session, folder.path() / "about.png");
  ASSERT_FALSE(about.isNull());
  about.save(QString::fromStdString((folder.path() / "about-kept.png").string()));
  EXPECT_TRUE(hasColour(about, header["icon"])) << "the application's icon is not drawn";
  EXPECT_LT(header["icon"].right(), header["name"].left()) << "the icon stands left of the texts";
  EXPECT_LT(header["name"].bottom(), header["version"].bottom()) << "the version line is under the name";
  EXPECT_LT(darkest(about, header["name"]), 100) << "the name is not drawn";
  EXPECT_LT(darkest(about, header["version"]), 140) << "the version line is not drawn";
  // The header is in the window, whose top edge stayed.
  const QColor aboutGround = about.pixelColor(window.right() - 3, window.top() + 3);
  EXPECT_EQ(aboutGround, ground);
  probe.stop();
}

}  // namespace
