// The time from starting `rimlo` (offscreen, one simulated iPhone, onboarding already completed, a
// fresh settings and state folder each run) until its window's "Mirror started" transaction
// finishes ok, which is when the first live picture is drawn. Each child is ended by its own
// process id.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common/QtBenchmarkMain.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from exec to the finished transaction, or a negative value when it did not come in 30 s.
double startOnce() {
  rimlo::test::TemporaryFolder folder;
  for (const char* sub : {"config/Rimlo", "state", "cache", "runtime"})
    std::filesystem::create_directories(folder.path() / sub);
  std::filesystem::permissions(folder.path() / "runtime", std::filesystem::perms::owner_all);
  std::ofstream(folder.path() / "config" / "Rimlo" / "settings.json") << R"({"didCompleteOnboarding": true})";
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("RIMLO_LOG_STDERR", "1");
  environment.insert("RIMLO_VIRTUAL_DEVICES", "iPhone15,2:blue");
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  const auto path = [&](const char* sub) { return QString::fromStdString((folder.path() / sub).string()); };
  environment.insert("XDG_CONFIG_HOME", path("config"));
  environment.insert("XDG_STATE_HOME", path("state"));
  environment.insert("XDG_CACHE_HOME", path("cache"));
  environment.insert("XDG_RUNTIME_DIR", path("runtime"));

  QProcess rimlo;
  rimlo.setProcessEnvironment(environment);
  rimlo.setProcessChannelMode(QProcess::SeparateChannels);
  rimlo.setStandardOutputFile(QProcess::nullDevice());
  const auto started = Clock::now();
  rimlo.start(RIMLO_EXECUTABLE, {});
  if (!rimlo.waitForStarted(5000)) return -1;
  double seconds = -1;
  QByteArray pending;
  while (Clock::now() - started < std::chrono::seconds(30) && rimlo.state() == QProcess::Running) {
    rimlo.waitForReadyRead(100);
    pending += rimlo.readAllStandardError();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      if (line.contains("Diagnostics report") && line.contains("Mirror started") && line.contains("\"ok\"")) {
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
      }
    }
    if (seconds >= 0) break;
  }
  rimlo.terminate();
  if (!rimlo.waitForFinished(5000)) {
    rimlo.kill();
    rimlo.waitForFinished(5000);
  }
  return seconds;
}

void BM_StartupToFirstLivePicture(benchmark::State& state) {
  double total = 0;
  double worst = 0;
  int runs = 0;
  for (auto _ : state) {
    const double seconds = startOnce();
    if (seconds < 0) {
      state.SkipWithError("no finished \"Mirror started\" transaction within 30 s");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    worst = std::max(worst, seconds);
    ++runs;
  }
  state.counters["mean_s"] = total / runs;
  state.counters["worst_s"] = worst;
}
BENCHMARK(BM_StartupToFirstLivePicture)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return rimlo::bench::runBenchmarksInside<QCoreApplication>(argc, argv);
}
