#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/Measurements.h"
#include "bench/common/QtBenchmarkMain.h"
#include "tests/Rimlo/settings/devices/DevicesPaneTestSupport.h"

namespace {

using namespace rimlo;

// A list of 50 devices, of which one changes its availability, applied to a shown pane: the new list
// published, the record's change followed, and the table drawn. Discovery publishes on every change.
void BM_ApplyListWithOneChange(benchmark::State& state) {
  test::TestKit kit;
  test::FakeDeviceList list;
  ScriptedDesktopServices desktop;
  DevicesSpecificSettings pane(list.source, kit.settings(), desktop);
  pane.resize(500, 240);
  pane.show();
  std::vector<ExternalDeviceRef> devices;
  for (int i = 0; i < 50; ++i) {
    devices.push_back(test::record("device-" + std::to_string(i),
                                   i % 3 == 0 ? std::nullopt : std::optional<std::string>("iPhone15,2")));
  }
  list.publish(devices);
  const auto pickers = pane.findChildren<QComboBox*>();
  std::vector<double> millis;
  bool connected = true;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    connected = !connected;
    devices[25]->setAvailability(connected ? DeviceAvailability::available : DeviceAvailability::notConnected);
    list.publish(devices);
    pane.repaint();
    millis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  state.counters["median_ms"] = rimlo::bench::percentile(millis, 0.5);
  state.counters["p95_ms"] = rimlo::bench::percentile(millis, 0.95);
  // Row widgets made again (0: every picker stays the one made for its row).
  int remade = 0;
  const auto after = pane.findChildren<QComboBox*>();
  for (auto* picker : after) remade += pickers.contains(picker) ? 0 : 1;
  state.counters["pickers_remade"] = remade;
}
BENCHMARK(BM_ApplyListWithOneChange)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  return rimlo::bench::runBenchmarksInside<QApplication>(argc, argv, rimlo::bench::Platform::offscreen);
}
