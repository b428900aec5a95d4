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

constexpr int kSide = 2532;
const VideoDimensions kCaptured{1170, 2532};
const MediaTime kStart(1000, 1);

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

// Scrolling content: horizontal bands that move 12 rows a frame, inside the square frame.
void paintScrolling(AVFrame& frame, int n) {
  const int left = (kSide - kCaptured.width) / 2;
  for (int y = 0; y < kSide; ++y) {
    std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
    std::memset(row, 16, kSide);
    std::memset(row + left, 40 + ((y + 12 * n) / 24 % 8) * 25, kCaptured.width);
    for (int x = left + 80; x < left + kCaptured.width - 80; x += 97) row[x] = 235;
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < kSide / 2; ++y) {
      std::memset(frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane],
                  plane == 1 ? 120 + (y + 6 * n) / 48 % 4 * 6 : 128, kSide / 2);
    }
  }
}

template <class Take>
void drain(AVCodecContext* context, Take take) {
  OwnedPacket packet(av_packet_alloc());
  while (avcodec_receive_packet(context, packet.get()) == 0) {
    take(*packet.get());
    av_packet_unref(packet.get());
  }
}

// Writes a recorder-shaped movie of `seconds` at 60 fps, with silence as AAC.
void writeScrollingRecording(const std::filesystem::path& path, int seconds) {
  const AVCodec* hevc = avcodec_find_encoder_by_name("libx265");
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (hevc == nullptr || aac == nullptr) throw std::runtime_error("libx265 or AAC missing");
  OwnedCodecContext video(avcodec_alloc_context3(hevc));
  video->width = kSide;
  video->height = kSide;
  video->pix_fmt = AV_PIX_FMT_YUV420P;
  video->time_base = {1, Layout::kVideoTimescale};
  video->framerate = {60, 1};
  video->gop_size = 60;
  video->max_b_frames = 0;
  video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(video->priv_data, "preset", "ultrafast", 0);
  av_opt_set(video->priv_data, "tune", "zerolatency", 0);
  av_opt_set(video->priv_data, "x265-params", "log-level=error", 0);
  if (avcodec_open2(video.get(), hevc, nullptr) < 0) throw std::runtime_error("libx265 does not open");
  OwnedCodecContext audio(avcodec_alloc_context3(aac));
  audio->sample_rate = 48000;
  audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&audio->ch_layout, 2);
  audio->bit_rate = 64000;
  audio->time_base = {1, 48000};
  audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(audio.get(), aac, nullptr) < 0) throw std::runtime_error("AAC does not open");

  const VideoSampleEntry videoEntry{fourcc("hvc1"), kSide, kSide, fourcc("hvcC"),
                                    hevcDecoderConfigurationRecord(ByteView(video->extradata, video->extradata_size))};
  const AudioSampleEntry audioEntry{
      fourcc("mp4a"), 2, 48000, Bytes(audio->extradata, audio->extradata + audio->extradata_size), 64000, 0, 0};
  QuickTimeWriter writer(std::make_unique<PosixFileSink>(path));
  for (auto& track : Layout::trackDescriptions(videoEntry, audioEntry, audio->initial_padding))
    writer.addTrack(std::move(track));
  writer.setMovieItems(Layout::mediaItems(Layout::movieItems("iPhone15,2", DeviceFinish::white)));
  writer.startWriting();
  writer.startSession(kStart);
  writer.appendTimedMetadataGroup(
      Layout::trackId(Track::orientationMetadata),
      OrientationMetadata({kCaptured, CaptureDeviceOrientation::portrait, CaptureRotationDirection::instant, kStart})
          .avTimedMetadataGroup);
  writer.appendTimedMetadataGroup(
      Layout::trackId(Track::sampleTimingMetadata),
      SampleTimingMetadata({CaptureSampleTiming::recentSamples, kStart}).avTimedMetadataGroup);

  OwnedFrame picture(av_frame_alloc());
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = kSide;
  picture->height = kSide;
  av_frame_get_buffer(picture.get(), 0);
  OwnedFrame sound(av_frame_alloc());
  sound->format = AV_SAMPLE_FMT_FLTP;
  sound->nb_samples = audio->frame_size;
  sound->sample_rate = 48000;
  av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
  av_frame_get_buffer(sound.get(), 0);
  for (int channel = 0; channel < 2; ++channel) std::memset(sound->data[channel], 0, audio->frame_size * 4);

  const auto takeVideo = [&](const AVPacket& packet) {
    writer.appendSample(Layout::trackId(Track::video),
                        {hevcSampleFromAnnexB(ByteView(packet.data, packet.size)),
                         kStart + MediaTime(packet.pts, Layout::kVideoTimescale), MediaTime::invalid(),
                         MediaTime::invalid(), (packet.flags & AV_PKT_FLAG_KEY) != 0});
  };
  const auto takeAudio = [&](const AVPacket& packet) {
    writer.appendSample(Layout::trackId(Track::audio),
                        {Bytes(packet.data, packet.data + packet.size), kStart + MediaTime(packet.pts, 48000),
                         MediaTime::invalid(), MediaTime(packet.duration, 48000), true});
  };
  std::int64_t audioAt = 0;
  for (int n = 0; n < seconds * 60; ++n) {
    av_frame_make_writable(picture.get());
    paintScrolling(*picture.get(), n);
    picture->pts = static_cast<std::int64_t>(n) * Layout::kVideoTimescale / 60;
    avcodec_send_frame(video.get(), picture.get());
    drain(video.get(), takeVideo);
    while (audioAt * 60 < static_cast<std::int64_t>(n + 1) * 48000) {
      sound->pts = audioAt;
      avcodec_send_frame(audio.get(), sound.get());
      drain(audio.get(), takeAudio);
      audioAt += audio->frame_size;
    }
  }
  avcodec_send_frame(video.get(), nullptr);
  drain(video.get(), takeVideo);
  avcodec_send_frame(audio.get(), nullptr);
  drain(audio.get(), takeAudio);
  const MediaTime end = kStart + MediaTime(seconds, 1);
  writer.appendTimedMetadataGroup(Layout::trackId(Track::orientationMetadata),
                                  Layout::closingOrientation(end).avTimedMetadataGroup);
  writer.appendTimedMetadataGroup(Layout::trackId(Track::sampleTimingMetadata),
                                  Layout::closingSampleTiming(end).avTimedMetadataGroup);
  writer.endSession(end);
  writer.finish();
}

std::filesystem::path scrollingRecording() {
  static const std::filesystem::path path = [] {
    const auto file = std::filesystem::temp_directory_path() / "rimlo-bench-compositing-scrolling-60s-v1.mov";
    if (!std::filesystem::exists(file)) {
      std::fprintf(stderr, "writing the 60 s recording once: %s\n", file.c_str());
      const auto partial = file.string() + ".partial";
      writeScrollingRecording(partial, 60);
      std::filesystem::rename(partial, file);
    }
    return file;
  }();
  return path;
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
