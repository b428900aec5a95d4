#include <gtest/gtest.h>

#include <thread>

#include "Rimlo/liveview/LiveDeviceWindows.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {
namespace {

// A change of availability published off the main thread reaches the windows through the main
// queue; when the windows are gone by then, the queued work must find nothing to touch.
TEST(LiveDeviceWindows, AnAvailabilityChangeQueuedBeforeTheWindowsGoIsDropped) {
  auto device = std::make_shared<ExternalDevice>(
      "windows-gone", "Small Phone", DeviceModel::fromID("iPhone15,2").value_or(DeviceModel::unknown("iPhone15,2")),
      DeviceAvailability::notConnected);
  auto windows = std::make_unique<LiveDeviceWindows>();
  windows->follow({device});
  std::thread([&] { device->setAvailability(DeviceAvailability::available); }).join();
  windows.reset();
  // Runs the queued change; it must not reach the released windows.
  runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
  SUCCEED();
}

}  // namespace
}  // namespace rimlo
