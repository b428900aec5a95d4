#include <gtest/gtest.h>

#include <QApplication>
#include <regex>
#include <thread>

#include "Rimlo/liveview/LiveViewStatistics.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowOpening.h"
#include "VidlaneRimlo/capture/ExternalDeviceCaptureError.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/TestKit.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

// What the whole-program benchmark reads: each open window's frame counts, logged when asked.
TEST(LiveViewStatistics, EachWatchedWindowLogsItsFrameCounts) {
  LogCapture log;
  test::TestKit kit;
  auto simulated = kit.addSmallDevice("windows-counts", 64, 128, 30);
  auto record = std::make_shared<ExternalDevice>("windows-counts", "Small Phone", DeviceModel::fromID("iPhone15,2"),
                                                 DeviceAvailability::available, kit.captureSetup());
  test::DeviceWindowRig rig;
  LiveViewStatistics statistics(std::chrono::milliseconds(20));
  ASSERT_EQ(openDeviceWindows({record}, rig.services(), [&](DeviceWindow* window) { statistics.watch(window); }), 1);
  ASSERT_EQ(applicationDeviceWindows().size(), 1u);
  const std::regex line(
      R"(Live view of windows-counts: (\d+) frames received, (\d+) painted, (\d+) dropped, \d+ converted, picture (\d+) x (\d+) pixels, delay ([\d.]+) ms median, ([\d.]+) ms 99th percentile)");
  bool delayed = false;
  const auto painted = [&] {
    std::uint64_t most = 0;
    for (const auto& message : log.messages()) {
      std::smatch match;
      if (!std::regex_search(message, match, line)) continue;
      const std::uint64_t received = std::stoull(match[1]), count = std::stoull(match[2]),
                          dropped = std::stoull(match[3]);
      EXPECT_EQ(received - count, dropped) << message;
      EXPECT_GT(std::stoi(match[4]), 0) << message;
      const double median = std::stod(match[6]), worst = std::stod(match[7]);
      EXPECT_LE(median, worst) << message;
      // A frame reaches the screen after it was made, and well within the test's time.
      if (count > 0 && median > 0) delayed = true;
      EXPECT_LT(worst, 10000) << message;
      most = std::max(most, count);
    }
    return most;
  };
  EXPECT_TRUE(test::eventually([&] { return painted() >= 3 && delayed; }, std::chrono::milliseconds(10000)));
  for (DeviceWindow* window : applicationDeviceWindows()) delete window;
  kit.devices().remove("windows-counts");
}

}  // namespace
}  // namespace rimlo
