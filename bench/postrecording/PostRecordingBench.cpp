// From Stop to the exported MP4: a 10 s recording of the simulated phone at 1170x2532 and 60 fps,
// made as the program makes it (a device window, shown offscreen, whose toolbar's Record starts the
// real recorder over the live capture), then stopped with Record again. On at most 8 cores the
// stop sequence runs through finish(), the project document, the post-recording window's thumbnail
// (at most 220x220 at time 0) and its automatic export into the Videos folder. Reports each step in
// milliseconds and the time from the stop to the MP4 in place, then the thumbnail's steps once more
// one by one. Goals: the thumbnail under 150 ms, the MP4 complete within 10 s of the stop.
//
//   bench_postrecording [--seconds N]   N seconds of recording instead of 10
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Rimlo/windows/DeviceToolbarPanel.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/RecordingControl.h"
#include "bench/common/Measurements.h"
#include "bench/common/QtBenchmarkMain.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/diagnostics/DiagnosticsTransport.h"
#include "foundation/threading/BackgroundPool.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/TestKit.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using SystemTime = std::chrono::system_clock::time_point;

constexpr int kWidth = 1170;
constexpr int kHeight = 2532;
constexpr int kFps = 60;
constexpr double kThumbnailGoalMs = 150;
constexpr double kStopToMp4GoalMs = 10000;

double recordingSeconds = 10;
int cores = 0;

double millisecondsBetween(SystemTime from, SystemTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// When each step of one stop ended, as the recorder and document factories see them. Stamped on
// the threads those futures complete on; read once the sequence has ended.
struct Stamps {
  std::mutex mutex;
  std::optional<SystemTime> finishCalled;   // guarded by mutex
  std::optional<SystemTime> finished;       // guarded by mutex
  std::optional<SystemTime> documentAsked;  // guarded by mutex
  std::optional<SystemTime> documentMade;   // guarded by mutex

  void stamp(std::optional<SystemTime>& field) {
    std::lock_guard lock(mutex);
    if (!field) field = std::chrono::system_clock::now();
  }
};

// The program's recorder, its finish() timed.
class TimedRecorder final : public PanelRecorder {
 public:
  TimedRecorder(std::shared_ptr<ExternalDeviceRecorder> recorder, Stamps& stamps)
      : recorder_(std::move(recorder)), stamps_(stamps) {}
  ExternalDeviceRecorder::Status status() const override { return recorder_->status(); }
  Future<void> finish() override {
    if (!finished_.isValid()) {
      stamps_.stamp(stamps_.finishCalled);
      finished_ = recorder_->finish().then(ImmediateExecutor::instance(), [this](const Future<void>& done) {
        stamps_.stamp(stamps_.finished);
        done.get();
      });
    }
    return finished_;
  }
  const std::filesystem::path& outputURL() const override { return recorder_->outputURL(); }
  ExternalDeviceRecorder::Statistics statistics() const { return recorder_->statistics(); }

 private:
  const std::shared_ptr<ExternalDeviceRecorder> recorder_;
  Stamps& stamps_;
  Future<void> finished_;  // main thread
};

// One transaction's spans as reported: the root and its children by operation.
struct ReportedTransaction {
  SpanRecord root;
  std::vector<SpanRecord> spans;
  const SpanRecord* span(const std::string& operation) const {
    for (const auto& span : spans)
      if (span.operation == operation && span.finished) return &span;
    return nullptr;
  }
};

std::optional<ReportedTransaction> reported(const CaptureTransport& transport, const std::string& name) {
  for (const auto& event : transport.events()) {
    if (event.kind == DiagnosticEventKind::transaction && event.transactionName == name && event.root)
      return ReportedTransaction{*event.root, event.spans};
  }
  return std::nullopt;
}

std::size_t mp4Files(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    count += it->path().extension() == ".mp4";
  return count;
}

double millisecondsSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

// The post-recording window's thumbnail, step by step: the frame picture decoded on its own (the
// composition decodes it once more, within its own time), the composition, its image generator (the
// compositor set up) and the image at time 0 within 220x220 (the first frame decoded and composed).
struct ThumbnailSteps {
  double framePicture = 0;
  double composition = 0;
  double generator = 0;
  double firstFrame = 0;
};

ThumbnailSteps thumbnailSteps(const ExternalDeviceRecording& recording, const RecordingWindowServices& services) {
  ThumbnailSteps steps;
  auto began = std::chrono::steady_clock::now();
  if (const auto frame = DeviceRimlo::make(recording.deviceModel(), recording.deviceFinish())) frame->image();
  steps.framePicture = millisecondsSince(began);
  began = std::chrono::steady_clock::now();
  const Composition composition = services.makeComposition(recording, recording.deviceFinish());
  steps.composition = millisecondsSince(began);
  began = std::chrono::steady_clock::now();
  std::unique_ptr<CompositionImageGenerator> generator = composition.makeImageGenerator();
  generator->maximumSize = MediaSize{recordingwindow::kThumbnailMaximum, recordingwindow::kThumbnailMaximum};
  steps.generator = millisecondsSince(began);
  began = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(generator->copyImage(MediaTime::zero()).image.constBits());
  steps.firstFrame = millisecondsSince(began);
  return steps;
}

void BM_StopToExportedMovie(benchmark::State& state) {
  test::useBuiltResources();
  for (auto _ : state) {
    auto diagnostics = std::make_shared<CaptureTransport>();
    Diagnostics::start([](DiagnosticsOptions& options) { options.tracesSampleRate = 1.0; }, diagnostics,
                       Logger("bench", "Diagnostics"));
    test::TestKit kit;
    test::SmallVirtualDevice phone(kit, "bench-phone", kWidth, kHeight, kFps);
    test::DeviceWindowRig rig;
    // The documents and the export on a pool sized as the program sizes its own for these cores,
    // and exports timed by the system clock, as the program runs them.
    BackgroundPool pool(std::max(4, cores), 256);
    const std::filesystem::path videos = rig.folder.path() / "Videos";
    std::filesystem::create_directories(videos);
    Stamps stamps;
    std::shared_ptr<TimedRecorder> recorder;
    std::optional<ProjectDocument> document;  // guarded by stamps.mutex
    RecordingServices recording{
        .makeRecorder = [&](const ExternalDeviceRef& device, const std::filesystem::path& url,
                            VideoDimensions dimensions, const DeviceRimlo& frame) -> std::shared_ptr<PanelRecorder> {
          recorder =
              std::make_shared<TimedRecorder>(ExternalDeviceRecorder::make(device, url, dimensions, frame), stamps);
          return recorder;
        },
        .makeDocument =
            [&](const std::filesystem::path& movie) {
              stamps.stamp(stamps.documentAsked);
              return ProjectDocument::fromRecording(movie, {pool, rig.folder.path() / "WorkingCopies"})
                  .then(ImmediateExecutor::instance(), [&](const Future<ProjectDocument>& made) {
                    stamps.stamp(stamps.documentMade);
                    ProjectDocument madeDocument = made.get();
                    std::lock_guard lock(stamps.mutex);
                    document = madeDocument;
                    return madeDocument;
                  });
            },
        .rawRecordingsFolder = rig.folder.path() / "Recordings",
        .window = {*rig.metrics,
                   {rig.settings, [videos]() -> std::optional<std::filesystem::path> { return videos; }},
                   {pool, Clock::system(), MainQueue::main()},
                   rig.clock,
                   [](ProjectDocument) {},
                   EditorServices::standardComposition},
    };
    const DeviceWindowServices services{rig.settings,     *rig.metrics,   rig.desktop, rig.links, rig.activation,
                                        rig.systemVolume, rig.appearance, rig.clock,   recording, rig.timings};
    const auto model = *DeviceModel::fromID("iPhone15,2");
    const auto device = std::make_shared<ExternalDevice>("bench-phone", "Phone", model, DeviceAvailability::available,
                                                         kit.captureSetup());
    auto window = std::make_unique<DeviceWindow>(device, model, 1, services);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    // The live view reports the screen's size with its first frame; Record needs it.
    if (!runMainLoopUntil([&] { return window->viewModel().videoDimensions().has_value(); }, 30s)) {
      state.SkipWithError("the device window never showed the phone's screen");
      break;
    }
    QPointer<DeviceToolbarPanel> panel = window->toolbarPanel();
    panel->toggleRecord(nullptr);
    if (!recorder) {
      state.SkipWithError("Record made no recorder");
      break;
    }
    const auto recordUntil = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    std::chrono::duration<double>(recordingSeconds));
    runMainLoopUntil([&] { return std::chrono::steady_clock::now() >= recordUntil; }, 10min);

    const SystemTime stopped = std::chrono::system_clock::now();
    panel->toggleRecord(nullptr);
    const bool ended = runMainLoopUntil(
        [&] {
          return panel && !panel->isStoppingRecording() && reported(*diagnostics, "Recording Export (auto)") &&
                 mp4Files(videos / "Rimlo") > 0;
        },
        5min);
    const auto exported = reported(*diagnostics, "Recording Export (auto)");
    // Where the thumbnail's time goes: its steps once more on the same recording, each cold as the
    // window meets it (a frame picture of its own, a new generator), the device window still live.
    std::optional<ThumbnailSteps> steps;
    const std::optional<ProjectDocument> made = [&] {
      std::lock_guard lock(stamps.mutex);
      return document;
    }();
    if (ended && made && made->recordingTask().isReady() && !made->recordingTask().error())
      steps = thumbnailSteps(made->recordingTask().get(), recording.window);
    const ExternalDeviceRecorder::Statistics counted = recorder->statistics();
    const bool rawGone = !std::filesystem::exists(recorder->outputURL());
    const std::size_t movies = mp4Files(videos / "Rimlo");
    window.reset();
    drainMainQueue();
    pool.waitUntilIdle(60s);
    drainMainQueue();
    Diagnostics::stop();
    if (!ended || !exported || !exported->span("recording.thumbnail") || !exported->span("recording.performExport")) {
      state.SkipWithError("the stop sequence did not end with an exported movie");
      break;
    }
    const SpanRecord& thumbnail = *exported->span("recording.thumbnail");
    const SpanRecord& encoding = *exported->span("recording.performExport");
    std::lock_guard lock(stamps.mutex);
    const double total = millisecondsBetween(stopped, exported->root.end);
    state.SetIterationTime(total / 1000);
    state.counters["finish_ms"] = millisecondsBetween(*stamps.finishCalled, *stamps.finished);
    state.counters["document_ms"] = millisecondsBetween(*stamps.documentAsked, *stamps.documentMade);
    // From the document to the window's first step: its duration read and its recording loaded.
    state.counters["load_ms"] = millisecondsBetween(*stamps.documentMade, thumbnail.start);
    state.counters["thumbnail_ms"] = millisecondsBetween(thumbnail.start, thumbnail.end);
    // The export session's setup, its encoding and the move of the finished file into place.
    state.counters["export_ms"] = millisecondsBetween(thumbnail.end, exported->root.end);
    state.counters["encode_ms"] = millisecondsBetween(encoding.start, encoding.end);
    state.counters["stop_to_mp4_ms"] = total;
    if (steps) {
      state.counters["thumb_frame_picture_ms"] = steps->framePicture;
      state.counters["thumb_composition_ms"] = steps->composition;
      state.counters["thumb_generator_ms"] = steps->generator;
      state.counters["thumb_first_frame_ms"] = steps->firstFrame;
    }
    state.counters["received"] = static_cast<double>(counted.received);
    state.counters["written"] = static_cast<double>(counted.written);
    state.counters["skipped"] = static_cast<double>(counted.skipped);
    state.counters["dropped"] = static_cast<double>(counted.dropped);
    state.counters["mp4s"] = static_cast<double>(movies);
    state.counters["raw_removed"] = rawGone ? 1 : 0;
    std::printf("thumbnail %.0f ms (goal under %.0f ms: %s), stop to MP4 %.0f ms (goal within %.0f ms: %s)\n",
                millisecondsBetween(thumbnail.start, thumbnail.end), kThumbnailGoalMs,
                millisecondsBetween(thumbnail.start, thumbnail.end) < kThumbnailGoalMs ? "met" : "MISSED", total,
                kStopToMp4GoalMs, total <= kStopToMp4GoalMs ? "met" : "MISSED");
    std::fflush(stdout);
  }
}
BENCHMARK(BM_StopToExportedMovie)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rimlo

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      rimlo::recordingSeconds = std::atof(argv[i + 1]);
      // Google Benchmark refuses arguments it does not know.
      for (int j = i; j + 2 < argc + 1; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  rimlo::cores = rimlo::bench::pinToCores(8);
  std::printf("bench_postrecording: %d cores, %.0f s at %dx%d, %d fps\n", rimlo::cores, rimlo::recordingSeconds,
              rimlo::kWidth, rimlo::kHeight, rimlo::kFps);
  return rimlo::bench::runBenchmarksInside<QApplication>(argc, argv, rimlo::bench::Platform::offscreen);
}
