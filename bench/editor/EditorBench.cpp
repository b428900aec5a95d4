// The editor's playback: the 60 fps, 2532 by 2532 recording composited as the editor composites it
// (the frame layout 1080 high over the background picture), played for 10 s by the player with the
// sound's clock leading ("fakesink sync=true"), on 8 cores. Reports presented frames a second, late
// frames, the sound-to-picture offset (99th percentile) and the CPU used (goal: 30 fps, no late
// frame, offset under 33 ms). Then a finish change as the editor makes it: the placeholder frame,
// the exact seek of the new item, the swap and the preroll (goal: playing again within 1 s).
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Rimlo/projects/EditorView.h"
#include "bench/common/QtBenchmarkMain.h"
#include "bench/compositing/ScrollingRecording.h"
#include "foundation/threading/BackgroundPool.h"

namespace {

using namespace rimlo;
using Seconds = std::chrono::duration<double>;

void pinToEightCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  for (int core = 0; core < 8; ++core) CPU_SET(core, &cores);
  sched_setaffinity(0, sizeof(cores), &cores);
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void BM_EditorPlayback(benchmark::State& state) {
  pinToEightCores();
  BackgroundPool pool(2, 64);
  const auto recording = ExternalDeviceRecording::load(MovieAsset::atPath(bench::scrollingRecording(), pool)).get();
  CompositionPlayer::Options options;
  options.audioSink = "fakesink sync=true";
  for (auto _ : state) {
    CompositionPlayer player(Clock::system(), options);
    std::atomic<int> shown{0};
    player.setFrameHandler([&](const CompositionPlayer::PresentedFrame&) { ++shown; });
    player.replaceCurrentItem(
        EditorServices::standardPlayerItem(EditorServices::standardComposition(recording, DeviceFinish::white)));
    player.preroll(1.0).get();
    const int before = shown.load();
    const double cpuBefore = cpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    player.play();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = Seconds(std::chrono::steady_clock::now() - started).count();
    const double cpu = cpuSeconds() - cpuBefore;
    auto statistics = player.statistics();
    std::sort(statistics.offsets.begin(), statistics.offsets.end());
    const double p99 = statistics.offsets.empty() ? 0.0 : statistics.offsets[statistics.offsets.size() * 99 / 100];
    state.counters["presented_fps"] = (shown.load() - before) / wall;
    state.counters["late_frames"] = static_cast<double>(statistics.late);
    state.counters["offset_p99_ms"] = p99 * 1000;
    state.counters["offset_max_ms"] = statistics.offsets.empty() ? 0.0 : statistics.offsets.back() * 1000;
    state.counters["cpu_cores"] = cpu / wall;
    state.SetIterationTime(wall);

    // A finish change at the position reached, as the editor's swap runs it.
    const auto changeStarted = std::chrono::steady_clock::now();
    const Composition black = EditorServices::standardComposition(recording, DeviceFinish::black);
    auto item = EditorServices::standardPlayerItem(black);
    player.pause();
    const MediaTime t = player.currentTime();
    const auto placeholder = EditorServices::standardPlaceholderFrame(black, t + MediaTime(1, 30));
    // The placeholder's continuation runs on the main queue; this thread is it.
    while (!placeholder.isReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double covered = Seconds(std::chrono::steady_clock::now() - changeStarted).count();
    const MediaTime seekTime = placeholder.hasError() ? t : placeholder.get().actualTime;
    item->seek(seekTime, MediaTime::zero(), MediaTime::zero()).get();
    player.replaceCurrentItem(item);
    player.preroll(1.0).get();
    player.play();
    state.counters["finish_placeholder_s"] = covered;
    state.counters["finish_playing_again_s"] = Seconds(std::chrono::steady_clock::now() - changeStarted).count();
  }
  state.SetLabel("10 s at 60 fps into 1080, goal 30 fps, no late frame, offset < 33 ms; finish change < 1 s");
}
BENCHMARK(BM_EditorPlayback)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 0);
  return rimlo::bench::runBenchmarksInside<QApplication>(argc, argv, rimlo::bench::Platform::offscreen);
}
