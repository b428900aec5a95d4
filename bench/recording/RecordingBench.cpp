// Reading a recording back: a 10-minute, 60 fps recorder-shaped movie (36000 frames, 28125 AAC
// packets, a turn every 30 s) loaded as a recording (index, flags, items, frame times,
// orientation ranges) and turned into its composition (instructions and the validation). The
// goal for the whole is under 100 ms. The video samples are small stand-ins behind a real hvcC,
// so the movie is playable: the index, not the media, is what is read.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"
#include "foundation/threading/BackgroundPool.h"
#include "media/core/FfmpegHandles.h"
#include "media/quicktime/FileSink.h"
#include "media/quicktime/HevcDecoderConfiguration.h"
#include "tests/support/StandInRecording.h"

namespace {

using namespace rimlo;

// The decoder configuration libx265 gives for a small picture.
Bytes realHevcConfiguration() {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
  if (codec == nullptr) throw std::runtime_error("libavcodec has no libx265 encoder");
  OwnedCodecContext context(avcodec_alloc_context3(codec));
  context->width = 128;
  context->height = 128;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = {1, 60000};
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "x265-params", "log-level=error", 0);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) throw std::runtime_error("libx265 does not open");
  return hevcDecoderConfigurationRecord(ByteView(context->extradata, context->extradata_size));
}

std::filesystem::path tenMinuteMovie() {
  static const std::filesystem::path path = [] {
    const auto file =
        std::filesystem::temp_directory_path() / ("rimlo-bench-recording-" + std::to_string(getpid()) + ".mov");
    std::filesystem::remove(file);
    test::StandInRecordingOptions options;
    options.hevcConfiguration = realHevcConfiguration();
    options.portrait = {1179, 2556};
    test::writeStandInRecording(std::make_unique<PosixFileSink>(file), options);
    return file;
  }();
  return path;
}

class NoCompositor final : public VideoCompositor {};

// The recording as the project document reads it: a fresh asset, loads on the pool.
void BM_LoadTenMinuteRecording(benchmark::State& state) {
  const auto path = tenMinuteMovie();
  BackgroundPool pool(2, 8);
  std::size_t ranges = 0;
  for (auto _ : state) {
    const auto recording = ExternalDeviceRecording::load(MovieAsset::atPath(path, pool)).get();
    ranges = recording.orientationRanges().size();
    benchmark::DoNotOptimize(recording.orientationRanges().data());
  }
  state.counters["ranges"] = static_cast<double>(ranges);
}
BENCHMARK(BM_LoadTenMinuteRecording)->Unit(benchmark::kMillisecond);

// Loading and building the composition, its validation included (every load inline).
void BM_LoadAndComposeTenMinuteRecording(benchmark::State& state) {
  const auto path = tenMinuteMovie();
  std::size_t instructions = 0;
  for (auto _ : state) {
    const auto recording = ExternalDeviceRecording::load(MovieAsset::atPath(path, ImmediateExecutor::instance())).get();
    const auto parts = recording.makeComposition(VideoCompositorFactory::of<NoCompositor>(), {1080, 1080});
    instructions = parts.videoComposition.instructions.size();
    benchmark::DoNotOptimize(parts.videoComposition.instructions.data());
  }
  state.counters["instructions"] = static_cast<double>(instructions);
  state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_LoadAndComposeTenMinuteRecording)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(tenMinuteMovie());
  return 0;
}
