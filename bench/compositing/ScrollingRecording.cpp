/*
 * Draws a synthetic screen recording, encodes it and muxes it into a QuickTime movie, which later
 * runs reuse. scrollingRecording looks for the finished file and calls writeScrollingRecording
 * only when it is absent. That function paints one picture per step into a reused frame, sends it
 * to the HEVC encoder, tops up silent AAC to the same point in time, and drains both encoders into
 * one writer. The order matters: encoders open first because the track descriptions need their
 * extradata, and both are flushed before the session ends.
 */
#include "bench/compositing/ScrollingRecording.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "media/core/FfmpegHandles.h"
#include "media/quicktime/HevcDecoderConfiguration.h"
#include "media/quicktime/QuickTimeWriter.h"

namespace rimlo::bench {

namespace {

using Layout = RecordedMovieLayout;
using Track = Layout::Track;

}  // namespace

// Fills all three planes from the frame number alone, so the same n gives the same picture. The
// captured area starts at column (2532 - 1170) / 2 = 681.
void paintScrolling(AVFrame& frame, int n) {
  const int left = (kSide - kCaptured.width) / 2;
  for (int y = 0; y < kSide; ++y) {
    std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
    std::memset(row, 16, kSide);
    // Bands are 24 rows high and step through eight luma levels from 40 to 215. Row 0 is 40 at n =
    // 0, still 40 at n = 1 (12 / 24 = 0) and 65 at n = 2, so the pattern moves up and repeats
    // after 16 frames.
    std::memset(row + left, 40 + ((y + 12 * n) / 24 % 8) * 25, kCaptured.width);
    for (int x = left + 80; x < left + kCaptured.width - 80; x += 97) row[x] = 235;
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < kSide / 2; ++y) {
      // Chroma has half the rows, so 6 rows a frame here keep pace with 12 in luma. Plane 1 cycles
      // through 120, 126, 132 and 138; plane 2 stays at the neutral 128.
      std::memset(frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane],
                  plane == 1 ? 120 + (y + 6 * n) / 48 % 4 * 6 : 128, kSide / 2);
    }
  }
}

namespace {

// Hands over each packet the encoder has ready and stops at the first nonzero result, be it a need
// for more input or the end of the stream. The packet is unreferenced after each call, so take
// must not keep pointers into it.
template <class Take>
void drain(AVCodecContext* context, Take take) {
  OwnedPacket packet(av_packet_alloc());
  while (avcodec_receive_packet(context, packet.get()) == 0) {
    take(*packet.get());
    av_packet_unref(packet.get());
  }
}

}  // namespace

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
  // Without B-frames packets come out in presentation order, so takeVideo can pass on the
  // presentation time alone.
  video->max_b_frames = 0;
  // Puts the parameter sets into extradata when the encoder opens; the hvcC record below is built
  // from them before any frame is sent.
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
  // Planar float has one plane per channel at 4 bytes a sample. The silence is written once, and
  // later only the frame's pts changes.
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
    // The encoder may still hold a reference to the last picture's buffers; this gives the frame
    // its own before it is painted over.
    av_frame_make_writable(picture.get());
    paintScrolling(*picture.get(), n);
    picture->pts = static_cast<std::int64_t>(n) * Layout::kVideoTimescale / 60;
    avcodec_send_frame(video.get(), picture.get());
    drain(video.get(), takeVideo);
    // Sends sound until it reaches the end of picture n, comparing samples / 48000 with (n + 1) /
    // 60 in whole numbers. With 1024-sample frames, pictures 0 to 3 each bring one sound frame and
    // picture 4 none, as 4096 * 60 = 245760 is past 240000.
    while (audioAt * 60 < static_cast<std::int64_t>(n + 1) * 48000) {
      sound->pts = audioAt;
      avcodec_send_frame(audio.get(), sound.get());
      drain(audio.get(), takeAudio);
      audioAt += audio->frame_size;
    }
  }
  // A null frame tells the encoder that input has ended, so the drain also gets the packets it was
  // holding back.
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
  // The static runs the lambda once per process; if writing throws, the next call tries again.
  static const std::filesystem::path path = [] {
    const auto file = std::filesystem::temp_directory_path() / "rimlo-bench-compositing-scrolling-60s-v1.mov";
    // Only the name is checked, so a change to what is painted or encoded needs a new file name,
    // or the old movie is used.
    if (!std::filesystem::exists(file)) {
      std::fprintf(stderr, "writing the 60 s recording once: %s\n", file.c_str());
      // Writing under another name and renaming at the end keeps an interrupted run from leaving a
      // half-written movie that the check above would accept.
      const auto partial = file.string() + ".partial";
      writeScrollingRecording(partial, 60);
      std::filesystem::rename(partial, file);
    }
    return file;
  }();
  return path;
}

}  // namespace rimlo::bench
