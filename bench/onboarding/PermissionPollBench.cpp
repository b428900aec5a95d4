#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Rimlo/onboarding/PermissionPopupMonitor.h"
#include "platform/linux/SysfsUsbAuthorization.h"
#include "platform/linux/V4l2CameraAccess.h"

namespace {

namespace fs = std::filesystem;

// A bus of 40 devices (each with an interface entry beside it, as sysfs lists them): 4 phones held
// back, 4 allowed, the rest keyboards, hubs and disks of other vendors; and 8 video nodes, links to
// a character device every user may open.
struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "rimlo-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    const fs::path bus = root / "usb";
    const fs::path dev = root / "dev";
    fs::create_directories(dev);
    for (int i = 0; i < 40; ++i) {
      const std::string name = std::to_string(1 + i / 8) + "-" + std::to_string(1 + i % 8);
      const bool apple = i < 8;
      writeEntry(bus / name, apple ? "05ac" : "046d", apple ? "12a8" : "c52b", apple && i < 4 ? "0" : "1");
      writeEntry(bus / (name + ":1.0"), "", "", "");
    }
    for (int i = 0; i < 8; ++i) fs::create_symlink("/dev/null", dev / ("video" + std::to_string(i)));
    usb = bus;
    nodes = dev;
  }
  ~Fixture() { fs::remove_all(root); }

  static void writeEntry(const fs::path& folder, const char* vendor, const char* product, const char* authorized) {
    fs::create_directories(folder);
    const auto put = [&](const char* attribute, const std::string& value) {
      if (!value.empty()) std::ofstream(folder / attribute) << value << "\n";
    };
    put("idVendor", vendor);
    put("idProduct", product);
    put("authorized", authorized);
    put("serial", std::string(vendor).empty() ? "" : "00008120-001A2B3C4D5E6F70");
    put("product", "Device");
  }

  fs::path root, usb, nodes;
};

// One poll of the prompt side of onboarding: the devices held back on the bus and the camera
// permission, read afresh. Reports the median and the 99th percentile of single polls.
void BM_OnePermissionPoll(benchmark::State& state) {
  const Fixture fixture;
  rimlo::platform::SysfsUsbAuthorization usb(fixture.usb);
  rimlo::platform::V4l2CameraAccess camera(fixture.nodes);
  if (rimlo::readPermissions(usb, camera).permissionPrompts.size() != 4) {
    state.SkipWithError("the fixture does not hold four pending phones");
    return;
  }
  std::vector<double> micros;
  micros.reserve(1u << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reading = rimlo::readPermissions(usb, camera);
    benchmark::DoNotOptimize(reading);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_OnePermissionPoll)->Unit(benchmark::kMicrosecond);

// The same poll over this computer's own bus and device nodes, for comparison.
void BM_OnePermissionPollOfThisComputer(benchmark::State& state) {
  rimlo::platform::SysfsUsbAuthorization usb;
  rimlo::platform::V4l2CameraAccess camera;
  for (auto _ : state) {
    auto reading = rimlo::readPermissions(usb, camera);
    benchmark::DoNotOptimize(reading);
  }
}
BENCHMARK(BM_OnePermissionPollOfThisComputer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
