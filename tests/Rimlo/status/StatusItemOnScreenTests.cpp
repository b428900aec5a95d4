#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using rimlo::test::ChildProcess;
using rimlo::test::XSession;

// The box of the dark pixels within `area`: the status icon is drawn in black on the light panel.
QRect darkBox(const QImage& image, const QRect& area) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qRed(pixel) + qGreen(pixel) + qBlue(pixel) < 150) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// The box of the pixels that differ between two screenshots within `area`.
QRect changedBox(const QImage& before, const QImage& after, const QRect& area) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (before.pixel(x, y) != after.pixel(x, y)) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The built program on a desktop with a tray: its status icon docks there (no status window), a
// right click on it pops up the status menu, and the menu's last entry quits the program cleanly.
TEST(StatusItemOnScreen, TheTrayIconDocksAndItsMenuQuitsRimlo) {
  const rimlo::test::XSessionOptions withTray{.tray = true};
  if (const QString missing = XSession::missingProgram(withTray); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  rimlo::test::TemporaryFolder folder;
  XSession session;
  ASSERT_TRUE(session.start(withTray));
  std::filesystem::create_directories(folder.path() / "config" / "Rimlo");
  // A returning user with no device: no onboarding, no device window, only the status item.
  std::ofstream(folder.path() / "config" / "Rimlo" / "settings.json")
      << R"({"scanForAppleTV": false, "didCompleteOnboarding": true})";
  auto environment = session.environment();
  environment.insert("RIMLO_VIRTUAL_DEVICES", "");
  environment.insert("RIMLO_LOG_STDERR", "1");
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
  environment.remove("RIMLO_TEST");

  // trayer's panel stands at the top right corner of the screen.
  const QRect panel(1280 - 160, 0, 160, 40);
  const auto logFile = folder.path() / "rimlo.log";
  ChildProcess rimlo;
  ASSERT_TRUE(rimlo.start(RIMLO_EXECUTABLE, {}, environment, QString::fromStdString(logFile.string()),
                          ChildProcess::Output::discarded));

  QRect icon;
  QImage docked;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && icon.width() < 8) {
    ASSERT_TRUE(rimlo.isRunning()) << "rimlo ended early";
    std::this_thread::sleep_for(200ms);
    docked = session.screenshot(folder.path() / "docked.png");
    ASSERT_FALSE(docked.isNull()) << "no screenshot";
    icon = darkBox(docked, panel);
  }
  ASSERT_GE(icon.width(), 8) << "no icon docked in the tray";
  EXPECT_LE(icon.width(), 48);
  const auto visibleStatusWindows = session.toolOutput("xdotool", {"search", "--onlyvisible", "--name", "^Rimlo$"});
  EXPECT_TRUE(!visibleStatusWindows || visibleStatusWindows->trimmed().isEmpty())
      << "a status window stands in although a tray shows";

  // The menu pops up below the icon, outside the panel.
  ASSERT_TRUE(session.click(icon.center(), 3));
  QRect menu;
  const auto menuDeadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < menuDeadline && menu.height() < 60) {
    std::this_thread::sleep_for(200ms);
    const QImage open = session.screenshot(folder.path() / "menu.png");
    ASSERT_FALSE(open.isNull()) << "no screenshot";
    menu = changedBox(docked, open, QRect(0, panel.bottom() + 1, 1280, 1024 - panel.bottom() - 1));
  }
  EXPECT_GE(menu.height(), 60) << "no status menu";
  EXPECT_GE(menu.width(), 80);

  // Up from no entry picks the last one: "Quit Rimlo".
  ASSERT_TRUE(session.toolOutput("xdotool", {"key", "Up", "Return"}).has_value());
  const auto exitCode = rimlo.waitForExit(15s);
  ASSERT_TRUE(exitCode.has_value()) << "rimlo still runs";
  EXPECT_EQ(*exitCode, 0);
  const std::string log = readAll(logFile);
  EXPECT_EQ(log.find("No system tray available"), std::string::npos);
}

}  // namespace
