#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using rimlo::test::ChildProcess;
using rimlo::test::XSession;

bool isBackdrop(QRgb pixel) {
  return qRed(pixel) > 220 && qGreen(pixel) < 40 && qBlue(pixel) > 220;
}

QRect rectOf(const QStringList& fields, int from) {
  return QRect(fields[from].toInt(), fields[from + 1].toInt(), fields[from + 2].toInt(), fields[from + 3].toInt());
}

// The shared desktop over a magenta backdrop; the probe's window and its toolbar on top.
class DeviceToolbarOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString missing = XSession::missingProgram(); !missing.isEmpty()) {
      GTEST_SKIP() << missing.toStdString() << " is not installed";
    }
    ASSERT_TRUE(session.start());
    environment = session.environment();
    environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
    environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
    ASSERT_TRUE(backdrop.start(RIMLO_DEVICE_WINDOW_PROBE, {"backdrop"}, environment));
    ASSERT_TRUE(backdrop.waitForLine("backdrop", 30000ms).has_value());
  }

  // Starts the probe and waits until the phone is live and the panel hidden; fills `window`, the ids,
  // `title`, `subtitle`.
  void startProbe(const QStringList& extra = {}) {
    ASSERT_TRUE(probe.start(RIMLO_DEVICE_TOOLBAR_PROBE, QStringList{commands()} + extra, environment));
    const auto ids = probe.waitForLine("window ", 30000ms);
    ASSERT_TRUE(ids.has_value());
    deviceId = ids->split(' ')[1];
    panelId = ids->split(' ')[2];
    title = probe.waitForLine("title ", 5000ms).value_or("").mid(6);
    subtitle = probe.waitForLine("subtitle ", 5000ms).value_or("").mid(9);
    const auto live = probe.waitForLine("live ", 30000ms);
    ASSERT_TRUE(live.has_value());
    window = rectOf(live->split(' '), 1);
    // Let the first flash (the window became active) run out, the pointer away.
    ASSERT_TRUE(pointer({5, 5}));
    panelLine(false, 6000ms);
  }
  QString commands() const { return QString::fromStdString((folder.path() / "commands").string()); }
  void command(const char* line) { std::ofstream(folder.path() / "commands", std::ios::app) << line << "\n"; }
  bool pointer(QPoint at) {
    return session.toolOutput("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())})
        .has_value();
  }
  // The next "panel" line that shows it (or hides it), its place.
  std::optional<QRect> panelLine(bool shown, std::chrono::milliseconds timeout = 10000ms) {
    const auto line = probe.waitForLine(QString("panel %1").arg(shown ? 1 : 0), timeout);
    if (!line) return std::nullopt;
    return rectOf(line->split(' '), 2);
  }
  QString property(const QString& id, const char* name) {
    return session.toolOutput("xprop", {"-id", id, name}).value_or("");
  }

  rimlo::test::TemporaryFolder folder;
  XSession session;
  QProcessEnvironment environment;
  ChildProcess backdrop;
  ChildProcess probe;
  QRect window;
  QString deviceId, panelId, title, subtitle;
};

// The pointer on the window shows the panel 10 px above it, as wide and 52 high, with the device's
// name, model and finish; leaving hides it half a second later.
TEST_F(DeviceToolbarOnScreen, ThePointerShowsThePanelAboveTheWindowAndLeavingHidesIt) {
  startProbe();
  EXPECT_EQ(title, "Probe Phone");
  EXPECT_TRUE(subtitle.startsWith("iPhone 14 Pro")) << subtitle.toStdString();

  ASSERT_TRUE(pointer(window.center()));
  const auto shown = panelLine(true);
  ASSERT_TRUE(shown.has_value()) << "no panel";
  EXPECT_EQ(*shown, QRect(window.x(), window.y() - 62, window.width(), 52));
  std::this_thread::sleep_for(300ms);  // drawn
  const QImage screen = session.screenshot(folder.path() / "shown.png");
  ASSERT_FALSE(screen.isNull());
  // The band above the window is the panel's; the 10-pixel gap and beyond its sides the backdrop.
  for (int y : {window.y() - 60, window.y() - 36, window.y() - 12}) {
    EXPECT_FALSE(isBackdrop(screen.pixel(window.x() + 3, y))) << y;
    EXPECT_FALSE(isBackdrop(screen.pixel(window.x() + window.width() - 4, y))) << y;
    EXPECT_TRUE(isBackdrop(screen.pixel(window.x() - 4, y))) << y;
    EXPECT_TRUE(isBackdrop(screen.pixel(window.x() + window.width() + 3, y))) << y;
  }
  EXPECT_TRUE(isBackdrop(screen.pixel(window.center().x(), window.y() - 5))) << "the gap";
  EXPECT_TRUE(isBackdrop(screen.pixel(window.center().x(), window.y() - 66))) << "above the panel";

  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(pointer({5, 5}));
  ASSERT_TRUE(panelLine(false).has_value()) << "the panel stayed";
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - left);
  EXPECT_GE(after.count(), 450);
  EXPECT_LT(after.count(), 3000);
  RecordProperty("hiddenAfterMs", static_cast<int>(after.count()));
}

// A window at the top of the screen has its panel below.
TEST_F(DeviceToolbarOnScreen, AWindowAtTheTopOfTheScreenGetsThePanelBelow) {
  startProbe({"top"});
  ASSERT_TRUE(pointer(window.center()));
  const auto shown = panelLine(true);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, QRect(window.x(), window.y() + window.height() + 10, window.width(), 52));
}

// Pinning puts both windows above the others and on every desktop; unpinning undoes both. Another
// finish from the pull-down repaints the frame.
TEST_F(DeviceToolbarOnScreen, PinningKeepsBothWindowsAboveOnEveryDesktopAndAFinishRepaintsTheFrame) {
  startProbe();
  ASSERT_TRUE(pointer(window.center()));
  ASSERT_TRUE(panelLine(true).has_value());
  command("pin");
  ASSERT_TRUE(probe.waitForLine("pinned 1", 10000ms).has_value());
  std::this_thread::sleep_for(500ms);  // the window manager has taken the messages
  for (const QString& id : {deviceId, panelId}) {
    EXPECT_TRUE(property(id, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"))
        << property(id, "_NET_WM_STATE").toStdString();
    EXPECT_TRUE(property(id, "_NET_WM_DESKTOP").contains("4294967295"))
        << property(id, "_NET_WM_DESKTOP").toStdString();
  }
  command("pin");
  ASSERT_TRUE(probe.waitForLine("pinned 0", 10000ms).has_value());
  std::this_thread::sleep_for(500ms);
  for (const QString& id : {deviceId, panelId}) {
    EXPECT_FALSE(property(id, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(property(id, "_NET_WM_DESKTOP").contains("4294967295"))
        << property(id, "_NET_WM_DESKTOP").toStdString();
  }

  // The frame's side, away from the screen, in the first finish and in another.
  const QPoint side(window.x() + std::max(2, window.width() / 100), window.center().y());
  const QImage before = session.screenshot(folder.path() / "before.png");
  command("finish");
  ASSERT_TRUE(probe.waitForLine("rimlo ", 10000ms).has_value());
  std::this_thread::sleep_for(500ms);
  const QImage after = session.screenshot(folder.path() / "after.png");
  ASSERT_FALSE(before.isNull());
  ASSERT_FALSE(after.isNull());
  EXPECT_FALSE(isBackdrop(after.pixel(side)));
  EXPECT_NE(before.pixel(side), after.pixel(side)) << "the frame's colour changed";
}

}  // namespace
