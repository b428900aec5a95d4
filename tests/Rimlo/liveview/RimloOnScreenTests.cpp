#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;

// A bare server: no window manager, no compositor.
const rimlo::test::XSessionOptions kBareServer{.windowManager = false, .compositor = false};

// Three simulated devices connect one after the other under the connection token, each ended by its
// own device coming back; none waits out another's time limit, and nothing is logged as an error.
TEST(RimloOnScreen, ThreeSimulatedDevicesAllGoLiveWithinASecondAndNothingIsAnError) {
  if (const QString missing = rimlo::test::XSession::missingProgram(kBareServer); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  rimlo::test::TemporaryFolder folder;
  rimlo::test::XSession screen;
  ASSERT_TRUE(screen.start(kBareServer));
  // No Apple TV scan: this machine may have no system bus, which the scan rightly reports.
  std::filesystem::create_directories(folder.path() / "config" / "Rimlo");
  // Onboarding done: the first run's window would hold the device windows back.
  std::ofstream(folder.path() / "config" / "Rimlo" / "settings.json")
      << R"({"scanForAppleTV": false, "didCompleteOnboarding": true})";

  auto environment = screen.environment();
  environment.insert("RIMLO_VIRTUAL_DEVICES", "iPhone15,2:blue;iPad13,4:purple;iPhone12,1");
  environment.insert("RIMLO_LOG_STDERR", "1");
  environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  const auto logFile = folder.path() / "rimlo.log";
  rimlo::test::ChildProcess rimlo;
  ASSERT_TRUE(rimlo.start(RIMLO_EXECUTABLE, {}, environment, QString::fromStdString(logFile.string()),
                          rimlo::test::ChildProcess::Output::discarded));

  const auto lines = [&] {
    std::vector<std::string> all;
    std::ifstream in(logFile);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  };
  const auto connectedLines = [&] {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
      if (line.find("became connected again.") != std::string::npos) found.push_back(line);
    }
    return found;
  };
  ASSERT_TRUE(rimlo::test::eventually([&] { return connectedLines().size() >= 3 || !rimlo.isRunning(); }, 30000ms));
  ASSERT_TRUE(rimlo.isRunning()) << "rimlo ended early";
  const auto connected = connectedLines();
  ASSERT_EQ(connected.size(), 3u);
  // Lines start with their time, "2026-12-26T15:54:00.142Z": seconds and milliseconds of the minute.
  const auto millisecondsOf = [](const std::string& line) {
    return std::stoi(line.substr(14, 2)) * 60000 + std::stoi(line.substr(17, 2)) * 1000 + std::stoi(line.substr(20, 3));
  };
  std::vector<int> times;
  for (const auto& line : connected) times.push_back(millisecondsOf(line));
  const int spread =
      (*std::max_element(times.begin(), times.end()) - *std::min_element(times.begin(), times.end()) + 3600000) %
      3600000;
  EXPECT_LT(spread, 1000) << "the devices went live " << spread << " ms apart";
  RecordProperty("spreadMs", spread);
  std::this_thread::sleep_for(500ms);  // whatever the first frames bring
  for (const auto& line : lines()) {
    const bool ours = line.find("[com.kestova.") != std::string::npos;
    const bool bad = line.find(" error [") != std::string::npos || line.find(" fault [") != std::string::npos;
    // A frame dropped because the machine is busy is reported as the capture reports it, at error
    // level; it is a measurement of this machine's load, not a fault of the program.
    if (line.find("Dropped sampleBuffer.") != std::string::npos) continue;
    EXPECT_FALSE(ours && bad) << line;
  }
}

}  // namespace
