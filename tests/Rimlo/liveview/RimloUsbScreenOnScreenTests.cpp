#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;

// The bounding box of everything that is not the black root window.
QRect windowBox(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); y += 2) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); x += 2) {
      if ((row[x] & 0xffffff) != 0) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

int differingPixels(const QImage& a, const QImage& b, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
  }
  return count;
}

// The built program with one simulated iPhone that streams its screen the way a real one does, over
// (simulated) USB as H.264, and no other simulated device: its window shows the live picture.
TEST(RimloUsbScreenOnScreen, ShowsTheUsbDevicesPictureInItsWindow) {
  // The program's own drawing against the black root of a bare server.
  const rimlo::test::XSessionOptions bareServer{.windowManager = false, .compositor = false};
  if (const QString missing = rimlo::test::XSession::missingProgram(bareServer); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  rimlo::test::TemporaryFolder folder;
  rimlo::test::XSession xserver;
  ASSERT_TRUE(xserver.start(bareServer));
  std::filesystem::create_directories(folder.path() / "config" / "Rimlo");
  // Onboarding done: the first run's window would hold the device windows back. The toolbar panel
  // stays out of the picture.
  std::ofstream(folder.path() / "config" / "Rimlo" / "settings.json")
      << R"({"scanForAppleTV": false, "didCompleteOnboarding": true, "toolbarEnabled": false})";

  auto environment = xserver.environment();
  environment.insert("RIMLO_VIRTUAL_DEVICES", "");
  environment.insert("RIMLO_VIRTUAL_USB_DEVICES", "iPhone15,2:blue");
  environment.insert("RIMLO_LOG_STDERR", "1");
  environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  environment.remove("RIMLO_TEST");
  const auto logFile = folder.path() / "rimlo.log";
  rimlo::test::ChildProcess rimlo;
  ASSERT_TRUE(rimlo.start(RIMLO_EXECUTABLE, {}, environment, QString::fromStdString(logFile.string()),
                          rimlo::test::ChildProcess::Output::discarded));

  QImage first;
  QRect box;
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(rimlo.isRunning()) << "rimlo ended early";
    // Without a tray the status window (with the application's menu bar) stands beside the phone:
    // out of the picture, which measures the phone.
    xserver.unmapWindows("Rimlo");
    first = xserver.screenshot(folder.path() / "first.png");
    ASSERT_FALSE(first.isNull()) << "no screenshot";
    box = windowBox(first);
    if (box.width() > 100 && box.height() > 200) {
      const QRgb centre = first.pixel(box.center());
      if (qRed(centre) + qGreen(centre) + qBlue(centre) > 120) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GT(box.width(), 100);
  std::this_thread::sleep_for(500ms);
  const QImage second = xserver.screenshot(folder.path() / "second.png");
  ASSERT_EQ(second.size(), first.size());
  const QRect screen = box.adjusted(box.width() / 8, box.height() / 12, -box.width() / 8, -box.height() / 12);
  EXPECT_GT(differingPixels(first, second, screen), 50) << "the picture moves";
  const QRgb centre = second.pixel(screen.center());
  EXPECT_GT(qRed(centre) + qGreen(centre) + qBlue(centre), 120) << "the screen shows no picture";

  // It came over USB: the session streamed the simulated device's screen.
  std::ifstream in(logFile);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Streaming the screen of 0000FA4E0000000000000001"), std::string::npos);
}

}  // namespace
