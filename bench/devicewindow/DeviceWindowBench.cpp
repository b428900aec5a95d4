// One step of resizing a device window by its right edge: the new frame from the rules, the
// layout of the content, the frame picture scaled anew, and the paint of the whole window, on the
// frame of a phone with a 1170 x 2532 screen. Reports the median and the 99th percentile of a step;
// a drag follows the pointer at 60 Hz while the median stays under 8 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Rimlo/windows/DeviceWindow.h"
#include "bench/common/QtBenchmarkMain.h"
#include "tests/support/DeviceWindowTestSupport.h"

namespace {

void BM_DeviceWindowResizeStep(benchmark::State& state) {
  using namespace rimlo;
  test::DeviceWindowRig rig;
  const auto model = DeviceModel::fromID("iPhone14,7");
  auto device = std::make_shared<ExternalDevice>("bench-phone", "Bench Phone", model, DeviceAvailability::available);
  DeviceWindow window(device, *model, 1, rig.services());
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  // The offscreen screen is 800 x 800 points: the drag stays below its height less the toolbar's room.
  window.setFrame(QRectF(100, -750, 300, 650));
  window.setContentAspectRatio(window.frame().size());
  window.show();
  QApplication::processEvents();
  QImage canvas(1000, 1000, QImage::Format_ARGB32_Premultiplied);

  const QPoint press(400, 425);
  window.beginDrag(DeviceWindow::ResizeEdge::right, press, Qt::NoModifier);
  std::vector<double> stepsMs;
  int step = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // Back and forth over 10 points, a new size at every step.
    const int offset = (step % 20) < 10 ? step % 10 : 10 - step % 10;
    window.dragTo(press + QPoint(offset + 1, 0));
    QApplication::sendPostedEvents();
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    window.render(&painter);
    painter.end();
    stepsMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    ++step;
  }
  window.endDrag();
  std::sort(stepsMs.begin(), stepsMs.end());
  state.counters["median_ms"] = stepsMs[stepsMs.size() / 2];
  state.counters["p99_ms"] = stepsMs[std::min(stepsMs.size() - 1, stepsMs.size() * 99 / 100)];
  state.counters["last_height"] = window.frame().height();
}
BENCHMARK(BM_DeviceWindowResizeStep)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  return rimlo::bench::runBenchmarksInside<QApplication>(argc, argv, rimlo::bench::Platform::offscreen);
}
