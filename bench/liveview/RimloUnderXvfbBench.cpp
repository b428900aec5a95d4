// The whole program as a new user runs it: `rimlo` on a virtual X server (Xvfb, 1920 x 1200) with
// 1, 2 and 4 simulated iPhone 13s (1170 x 2532, 60 frames per second), measured for
// RIMLO_BENCH_SECONDS (60 unless set) each after the windows have gone live. Reports painted frames
// per second per window (the slowest and the mean), frames received but never painted, the
// process's CPU per device, its resident memory, CPU per painted frame over one-second intervals
// and each frame's delay from the source until its window was flushed to the X server (median and
// 99th percentile of each). Beside each, in the same run, the GStreamer baseline of
// the same job in this process: as many simulated sources, each scaled to the picture size rimlo
// painted and converted to BGRx, into a sink that syncs to the clock; `cpu_ratio` is rimlo's CPU
// per device over the baseline's CPU per source.
//
// Needs Xvfb; skips when it is missing. Every child is ended by its own process id.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Measurements.h"
#include "bench/common/QtBenchmarkMain.h"
#include "media/core/GstHandles.h"
#include "media/core/MediaStartup.h"
#include "platform/virtual/VirtualCaptureElements.h"
#include "platform/virtual/VirtualDevices.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double measuredSeconds() {
  const char* text = std::getenv("RIMLO_BENCH_SECONDS");
  const double seconds = text ? std::atof(text) : 60.0;
  return seconds > 0 ? seconds : 60.0;
}

// A child process, killed by its own process id when it goes.
class ChildProcess {
 public:
  ~ChildProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
             const QString& errorFile = {}) {
    process_.setProcessEnvironment(environment);
    if (!errorFile.isEmpty()) process_.setStandardErrorFile(errorFile);
    process_.setStandardOutputFile(QProcess::nullDevice());
    if (errorFile.isEmpty()) process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(program, arguments);
    return process_.waitForStarted(5000);
  }
  bool isRunning() const { return process_.state() == QProcess::Running; }
  qint64 pid() const { return process_.processId(); }

 private:
  QProcess process_;
};

// The process's user and system time in seconds, from /proc.
double processCpuSeconds(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
    if (index == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status in kibibytes ("VmRSS", "VmHWM").
double statusKiB(qint64 pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

struct WindowCounts {
  std::uint64_t received = 0, painted = 0, dropped = 0;
  int pictureWidth = 0, pictureHeight = 0;
  // Of the frames painted since the window's line before.
  double delayMedianMs = 0, delayP99Ms = 0;
};

// Every statistics line in rimlo's log, window by window, oldest first.
std::map<std::string, std::vector<WindowCounts>> readLines(const std::filesystem::path& log) {
  static const std::regex line(
      R"(Live view of (\S+): (\d+) frames received, (\d+) painted, (\d+) dropped, \d+ converted, picture (\d+) x (\d+) pixels, delay ([\d.]+) ms median, ([\d.]+) ms 99th percentile)");
  std::map<std::string, std::vector<WindowCounts>> lines;
  std::ifstream in(log);
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (!std::regex_search(text, match, line)) continue;
    lines[match[1]].push_back({std::stoull(match[2]), std::stoull(match[3]), std::stoull(match[4]), std::stoi(match[5]),
                               std::stoi(match[6]), std::stod(match[7]), std::stod(match[8])});
  }
  return lines;
}

// The newest statistics line of each window.
std::map<std::string, WindowCounts> readCounts(const std::filesystem::path& log) {
  std::map<std::string, WindowCounts> counts;
  for (const auto& [id, lines] : readLines(log)) counts[id] = lines.back();
  return counts;
}

struct Baseline {
  double cpuCoresPerSource = 0;
  double fps = 0;
};

// `sources` simulated screens through videoscale and videoconvert into syncing sinks, in this process.
Baseline runBaseline(int sources, int width, int height, double seconds) {
  rimlo::startMedia();
  rimlo::platform::registerVirtualCaptureElements();
  rimlo::platform::VirtualDeviceRegistry registry;
  std::vector<rimlo::GstElementRef> pipelines;
  std::atomic<std::uint64_t> frames{0};
  for (int i = 0; i < sources; ++i) {
    rimlo::platform::VirtualDeviceSpec spec;
    spec.identifier = "baseline-" + std::to_string(i);
    spec.productType = "iPhone14,5";
    spec.screenWidthPixels = 1170;
    spec.screenHeightPixels = 2532;
    spec.framesPerSecond = 60;
    auto device = registry.add(spec);
    device->attach();
    const std::string description = "videoscale ! video/x-raw,width=" + std::to_string(width) +
                                    ",height=" + std::to_string(height) +
                                    " ! videoconvert ! video/x-raw,format=BGRx ! fakesink name=sink sync=true "
                                    "signal-handoffs=true";
    GError* error = nullptr;
    GstElement* rest = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!rest) {
      g_clear_error(&error);
      return {};
    }
    auto pipeline = rimlo::GstElementRef::adopt(gst_pipeline_new(nullptr));
    GstElement* source = gst_element_factory_make_full("rimlovirtualvideosrc", "device", device.get(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source, rest, nullptr);
    gst_element_link(source, rest);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(rest), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer counter) {
                       static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1);
                     }),
                     &frames);
    gst_object_unref(sink);
    pipelines.push_back(std::move(pipeline));
  }
  for (auto& pipeline : pipelines) gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  std::this_thread::sleep_for(2s);
  const double cpuBefore = processCpuSeconds(getpid());
  const std::uint64_t framesBefore = frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  const double cpu = processCpuSeconds(getpid()) - cpuBefore;
  const std::uint64_t counted = frames.load() - framesBefore;
  for (auto& pipeline : pipelines) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return {cpu / seconds / sources, static_cast<double>(counted) / seconds / sources};
}

void BM_RimloUnderXvfb(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  if (QStandardPaths::findExecutable("Xvfb").isEmpty()) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  const double seconds = measuredSeconds();
  for (auto _ : state) {
    rimlo::test::TemporaryFolder folder;
    int number = 100 + static_cast<int>(getpid() % 300);
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const QString display = QStringLiteral(":%1").arg(number);
    ChildProcess xvfb;
    if (!xvfb.start("Xvfb", {display, "-screen", "0", "1920x1200x24", "-nolisten", "tcp"},
                    QProcessEnvironment::systemEnvironment()) ||
        !rimlo::test::eventually([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); },
                                 10000ms)) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    std::filesystem::create_directories(folder.path() / "config" / "Rimlo");
    std::ofstream(folder.path() / "config" / "Rimlo" / "settings.json")
        << R"({"scanForAppleTV": false, "didCompleteOnboarding": true})";
    static const char* const finishes[] = {"blue", "pink", "red", "green"};
    QString requested;
    for (int i = 0; i < devices; ++i) requested += QStringLiteral("%1iPhone14,5:%2").arg(i ? ";" : "", finishes[i]);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("RIMLO_VIRTUAL_DEVICES", requested);
    environment.insert("RIMLO_LIVE_STATISTICS", "1");
    environment.insert("RIMLO_LOG_STDERR", "1");
    environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
    // The one-instance socket of this run's own, so that no other rimlo takes the launch over.
    std::filesystem::create_directories(folder.path() / "runtime");
    std::filesystem::permissions(folder.path() / "runtime", std::filesystem::perms::owner_all);
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((folder.path() / "runtime").string()));
    environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
    const auto log = folder.path() / "rimlo.log";
    ChildProcess rimlo;
    if (!rimlo.start(RIMLO_EXECUTABLE, {}, environment, QString::fromStdString(log.string()))) {
      state.SkipWithError("rimlo did not start");
      return;
    }
    // Live: every window has painted for a while.
    const bool live = rimlo::test::eventually(
        [&] {
          const auto counts = readCounts(log);
          return static_cast<int>(counts.size()) == devices &&
                 std::all_of(counts.begin(), counts.end(), [](const auto& c) { return c.second.painted > 120; });
        },
        30000ms);
    if (!live || !rimlo.isRunning()) {
      state.SkipWithError("the windows did not go live");
      return;
    }
    // Measure whole statistics intervals: sample CPU right after each statistics line.
    std::vector<double> cpuMsPerFrame;
    auto paintedTotal = [](const std::map<std::string, WindowCounts>& counts) {
      std::uint64_t total = 0;
      for (const auto& [id, c] : counts) total += c.painted;
      return total;
    };
    const auto start = readCounts(log);
    const double cpuStart = processCpuSeconds(rimlo.pid());
    const auto began = Clock::now();
    double cpuBefore = cpuStart;
    std::uint64_t paintedBefore = paintedTotal(start);
    while (Clock::now() - began < std::chrono::duration<double>(seconds)) {
      std::this_thread::sleep_for(1s);
      const double cpu = processCpuSeconds(rimlo.pid());
      const std::uint64_t painted = paintedTotal(readCounts(log));
      if (painted > paintedBefore) {
        cpuMsPerFrame.push_back((cpu - cpuBefore) * 1000 / static_cast<double>(painted - paintedBefore));
      }
      cpuBefore = cpu;
      paintedBefore = painted;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    const double cpuCores = (processCpuSeconds(rimlo.pid()) - cpuStart) / elapsed;
    const auto end = readCounts(log);
    state.counters["rss_mib"] = statusKiB(rimlo.pid(), "VmRSS") / 1024;
    state.counters["peak_rss_mib"] = statusKiB(rimlo.pid(), "VmHWM") / 1024;
    // The log's counts are of whole seconds; the time between them is what they cover.
    double slowest = 1e9, sum = 0;
    double dropped = 0;
    int width = 0, height = 0;
    for (const auto& [id, after] : end) {
      const auto& before = start.at(id);
      const double fps = static_cast<double>(after.painted - before.painted) / elapsed;
      slowest = std::min(slowest, fps);
      sum += fps;
      // Received but never painted; the counts of one line may catch a frame between the two.
      dropped += std::max(0.0, static_cast<double>(after.dropped) - static_cast<double>(before.dropped));
      width = after.pictureWidth;
      height = after.pictureHeight;
    }
    state.counters["painted_fps_slowest_window"] = slowest;
    state.counters["painted_fps_mean"] = sum / devices;
    state.counters["dropped_per_window"] = dropped / devices;
    state.counters["cpu_cores_per_device"] = cpuCores / devices;
    // Delay from the source to the screen: rimlo logs each second's median and 99th percentile per
    // window; these are the median of those medians and the 99th percentile of those percentiles.
    std::vector<double> delayMedians, delayP99s;
    for (const auto& [id, lines] : readLines(log)) {
      if (!start.count(id) || !end.count(id)) continue;
      // The lines of the measured time: after the first one read and up to the last.
      for (const WindowCounts& line : lines) {
        if (line.painted <= start.at(id).painted || line.painted > end.at(id).painted) continue;
        delayMedians.push_back(line.delayMedianMs);
        delayP99s.push_back(line.delayP99Ms);
      }
    }
    state.counters["delay_ms_median"] = rimlo::bench::percentile(delayMedians, 0.5);
    state.counters["delay_ms_p99"] = rimlo::bench::percentile(delayP99s, 0.99);
    state.counters["cpu_ms_per_frame_median"] = rimlo::bench::percentile(cpuMsPerFrame, 0.5);
    state.counters["cpu_ms_per_frame_p99"] = rimlo::bench::percentile(cpuMsPerFrame, 0.99);
    state.counters["picture_width"] = width;

    const Baseline baseline = runBaseline(devices, width, height, seconds);
    state.counters["baseline_cpu_cores_per_source"] = baseline.cpuCoresPerSource;
    state.counters["baseline_fps"] = baseline.fps;
    state.counters["cpu_ratio"] = baseline.cpuCoresPerSource > 0 ? cpuCores / devices / baseline.cpuCoresPerSource : 0;
  }
}
BENCHMARK(BM_RimloUnderXvfb)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return rimlo::bench::runBenchmarksInside<QCoreApplication>(argc, argv);
}
