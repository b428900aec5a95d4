#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using rimlo::test::XSession;

const rimlo::test::XSessionOptions kBareServer{.windowManager = false, .compositor = false};

QRect rectAt(const QStringList& parts, int at) {
  return QRect(parts[at].toInt(), parts[at + 1].toInt(), parts[at + 2].toInt(), parts[at + 3].toInt());
}

// Pixels of `area` that differ clearly from its first pixel, the ground the widget stands on.
int inkIn(const QImage& shot, const QRect& area) {
  const QRgb ground = shot.pixel(area.topLeft());
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = shot.pixel(x, y);
      if (std::abs(qRed(pixel) - qRed(ground)) + std::abs(qGreen(pixel) - qGreen(ground)) +
              std::abs(qBlue(pixel) - qBlue(ground)) >
          60)
        ++ink;
    }
  }
  return ink;
}

// The first-time road with a phone that has no model and asks to be trusted, the camera permission
// not determined: welcome, connect, allow the accessory, trust, plug in again, camera, the model,
// then ready, the login item, and the phone's device window once onboarding no longer holds it.
TEST(OnboardingRoadOnScreen, APhoneInHandToAMirroredPhone) {
  if (const QString missing = XSession::missingProgram(kBareServer); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  rimlo::test::TemporaryFolder folder;
  XSession screen;
  ASSERT_TRUE(screen.start(kBareServer));
  auto environment = screen.environment();
  environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  rimlo::test::ChildProcess road;
  ASSERT_TRUE(road.start(RIMLO_ROAD_WINDOW, {}, environment));

  const auto welcome = road.waitForLine("step welcome button", 30000ms);
  ASSERT_TRUE(welcome.has_value()) << "the welcome screen with its button";
  ASSERT_TRUE(screen.click(rectAt(welcome->split(' '), 3).center())) << "Get started";

  for (const char* step : {"connect", "accessory", "trust", "reconnect", "camera"}) {
    SCOPED_TRACE(step);
    const auto line = road.waitForLine(QString("step %1 ").arg(step), 30000ms);
    ASSERT_TRUE(line.has_value());
    const QStringList parts = line->split(' ');
    const QRect title = rectAt(parts, 3);
    const QRect status = rectAt(parts, 8);
    const QImage shot = screen.screenshot(folder.path() / (std::string(step) + ".png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(inkIn(shot, title), 100) << "the title is drawn";
    EXPECT_GT(inkIn(shot, status.adjusted(-2, -2, 2, 2)), 20) << "the spinner or Continue is drawn";
  }

  const auto model = road.waitForLine("step model continue", 30000ms);
  ASSERT_TRUE(model.has_value());
  ASSERT_TRUE(screen.click(rectAt(model->split(' '), 3).center())) << "Continue";

  // The end, the events and the device window, in whatever order the queues bring them.
  std::optional<QString> ended, events, opened;
  for (int i = 0; i < 50 && !(ended && events && opened); ++i) {
    const auto line = road.waitForLine("", 30000ms);
    if (!line) break;
    if (line->startsWith("ended ")) ended = line;
    if (line->startsWith("events ")) events = line;
    if (line->startsWith("opened ")) opened = line;
  }
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, "ended entry 1");
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "config/autostart/com.kestova.Rimlo-direct.desktop"));
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(*events,
            "events WelcomeAppeared=1 ConnectDeviceAppeared=1 AllowAccessoryAppeared=1 TrustDeviceAppeared=1 "
            "ReconnectDeviceAppeared=1 AllowCameraAppeared=1 SelectDeviceModelAppeared=1 OnboardingCompleted=1");
  ASSERT_TRUE(opened.has_value()) << "the device window once onboarding let go";
  EXPECT_EQ(*opened, "opened 00008120-0000000000000001");
  road.stop();
}

}  // namespace
