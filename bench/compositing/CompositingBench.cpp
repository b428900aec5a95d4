// Compositing: (a) one output frame 1080 pixels high from a decoded 2532 by 2532 frame, on one
// thread, upright and in a tween (goals 15 ms and 25 ms); (b) the export engine on a 60 s, 60 fps
// recording of scrolling content at the template's full size, pinned to 8 cores (goal under 40 s).
// The recording is written once (libx265, ultrafast) and kept in the temporary folder.
//
// `bench_compositing --export INPUT.mov --keep OUTPUT.mp4` exports any recording with the frame
// of its model and finish, so an exported movie can be looked at with other tools.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <QGuiApplication>
#include <QPainter>

#include "VidlaneRimlo/compositing/Composition.h"
#include "VidlaneRimlo/compositing/RimloTemplate1.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingCompositionInstruction.h"
#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "bench/compositing/ScrollingRecording.h"
#include "foundation/threading/BackgroundPool.h"
#include "media/composition/CompositionRequest.h"
#include "media/composition/VideoCompositionRenderContext.h"
#include "media/core/FfmpegHandles.h"
#include "media/quicktime/HevcDecoderConfiguration.h"
#include "media/quicktime/QuickTimeWriter.h"

namespace {

using namespace rimlo;
using Layout = RecordedMovieLayout;
using Track = Layout::Track;
using Instruction = ExternalDeviceRecordingCompositionInstruction;

using bench::kCaptured;
using bench::kSide;
using bench::kStart;
using bench::paintScrolling;
using bench::scrollingRecording;

// A frame picture of the model's proportions: a 60-pixel grey border around the screen's opening.
QImage syntheticFrame() {
  QImage picture(1179 + 120, 2556 + 120, QImage::Format_ARGB32_Premultiplied);
  picture.fill(QColor(40, 40, 44));
  QPainter painter(&picture);
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.fillRect(60, 60, 1179, 2556, Qt::transparent);
  return picture;
}

// The template the program would use for export: 1080 pixels on the longer side.
RimloTemplate1 exportTemplate(std::optional<RimloTemplate1::Rimlo> rimlo = std::nullopt) {
  if (!rimlo) rimlo = RimloTemplate1::Rimlo{syntheticFrame(), {1179, 2556}, 165};
  const QImage& picture = *rimlo->image;
  const double width = 1080.0 * picture.width() / picture.height();
  return RimloTemplate1{{width, 1080}, {0, 0}, rimlo, std::nullopt};
}

void pinToEightCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  for (int core = 0; core < 8; ++core) CPU_SET(core, &cores);
  sched_setaffinity(0, sizeof(cores), &cores);
}

// (a) One frame of a plain stretch and one in the middle of a tween, the compositor's queue on
// the calling thread.
void BM_ComposeOneFrame(benchmark::State& state) {
  const bool tween = state.range(0) != 0;
  RimloTemplate1Compositor compositor(ImmediateExecutor::instance());
  const RimloTemplate1 look = exportTemplate();
  look.configure(compositor, {kSide, kSide});
  compositor.renderContextChanged(VideoCompositionRenderContext::make(look.size));
  OwnedFrame decoded(av_frame_alloc());
  decoded->format = AV_PIX_FMT_YUV420P;
  decoded->width = kSide;
  decoded->height = kSide;
  av_frame_get_buffer(decoded.get(), 0);
  paintScrolling(*decoded.get(), 0);
  const auto frame = shareDecodedFrame(*decoded.get());
  const MediaRect content{(kSide - 1170) / 2.0, 0, 1170, 2532};
  const MediaSize scale{1179.0 / 1170, 2556.0 / 2532};
  const MediaTimeRange range{MediaTime(0, 60), MediaTime(25, 60)};
  const auto instruction = std::make_shared<Instruction>(
      tween ? Instruction::tween(1, range, content, scale, std::numbers::pi / 2, -std::numbers::pi / 2, 0)
            : Instruction::plain(1, range, content, scale, 0));
  for (auto _ : state) {
    auto request = std::make_shared<CompositionRequest>(
        MediaTime(25, 120), instruction, std::map<std::uint32_t, CompositionSourceFrame>{{1, {frame, nullptr}}});
    auto result = request->result();
    compositor.startRequest(std::move(request));
    benchmark::DoNotOptimize(result.get());
  }
  state.SetLabel(tween ? "tween, goal 25 ms" : "upright, goal 15 ms");
}
BENCHMARK(BM_ComposeOneFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Exports `input` to `output` with the template; the seconds it took.
double exportRecording(const std::filesystem::path& input, const std::filesystem::path& output, bool ownFrame) {
  BackgroundPool pool(2, 64);
  const auto recording = ExternalDeviceRecording::load(MovieAsset::atPath(input, pool)).get();
  std::optional<RimloTemplate1::Rimlo> rimlo;
  if (ownFrame) {
    if (const auto frame = DeviceRimlo::makePreferring(recording.deviceModel(), recording.deviceFinish()))
      rimlo = RimloTemplate1::Rimlo::of(*frame);
  }
  const Composition composition(recording, exportTemplate(rimlo));
  const auto session = composition.makeExportSession(CompositionExportSession::kPresetHighestQuality);
  session->setOutputURL(output);
  const auto started = std::chrono::steady_clock::now();
  session->exportAsynchronously().get();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// (b) The export engine, 60 s at 60 fps, on 8 cores.
void BM_ExportSixtySeconds(benchmark::State& state) {
  pinToEightCores();
  const auto input = scrollingRecording();
  const auto output = std::filesystem::temp_directory_path() / "rimlo-bench-compositing-export.mp4";
  for (auto _ : state) {
    std::filesystem::remove(output);
    const double seconds = exportRecording(input, output, false);
    state.SetIterationTime(seconds);
    state.counters["realtime_factor"] = 60.0 / seconds;
  }
  std::filesystem::remove(output);
  state.SetLabel("60 s at 60 fps, goal under 40 s");
}
BENCHMARK(BM_ExportSixtySeconds)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  for (int i = 1; i + 3 < argc; ++i) {
    if (std::strcmp(argv[i], "--export") == 0 && std::strcmp(argv[i + 2], "--keep") == 0) {
      try {
        const double seconds = exportRecording(argv[i + 1], argv[i + 3], true);
        std::printf("exported %s to %s in %.2f s\n", argv[i + 1], argv[i + 3], seconds);
        return 0;
      } catch (const std::exception& error) {
        std::fprintf(stderr, "export failed: %s\n", error.what());
        return 1;
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
