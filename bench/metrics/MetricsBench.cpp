#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Rimlo/metrics/HttpAnalyticsTransport.h"
#include "Rimlo/metrics/Metrics.h"
#include "bench/common/QtBenchmarkMain.h"
#include "foundation/threading/BackgroundPool.h"

namespace {

std::filesystem::path freshFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rimlo-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// One track() on the calling thread while the metrics queue is held busy by a work item that waits:
// gathering the defaults and enqueueing, never waiting for the queue. Reports the 99th percentile.
void BM_TrackWhileTheQueueIsBusy(benchmark::State& state) {
  const auto folder = freshFolder();
  {
    rimlo::UserDefaults settings(folder);
    rimlo::BackgroundPool pool(2, 8);
    rimlo::NotificationCenter center;
    rimlo::AppleMobileDeviceNotificationReceiver receiver;
    receiver.start(center);
    rimlo::SettingsUserRecordIdentity identity(settings);
    rimlo::Metrics metrics(
        {settings, pool, rimlo::Clock::system(), receiver, identity, rimlo::HttpAnalyticsTransport::make()},
        std::string("MacBookPro18,3"));
    std::mutex mutex;
    std::condition_variable released;
    bool busy = true;
    metrics.enqueue([&](rimlo::AnalyticsInstance&) {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return !busy; });
    });
    std::vector<double> micros;
    micros.reserve(1u << 20);
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      metrics.track(rimlo::Event::recordingFinished, {{rimlo::Event::Property::recordingDuration, 12.5},
                                                      {rimlo::Event::Property::externalDeviceModel, "iPhone15,2"}});
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
    {
      std::lock_guard lock(mutex);
      busy = false;
    }
    released.notify_all();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TrackWhileTheQueueIsBusy)->Iterations(200000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return rimlo::bench::runBenchmarksInside<QCoreApplication>(argc, argv);
}
