#include "tests/support/RecordedMovieFixture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "media/core/FfmpegHandles.h"
#include "media/quicktime/HevcDecoderConfiguration.h"
#include "media/quicktime/QuickTimeWriter.h"

namespace rimlo::test {

namespace {

// One thing to append, in host time order.
struct Event {
  MediaTime time;
  RecordedMovieLayout::Track track;
  Bytes data;
  MediaTime duration;
  bool isSync = true;
  TimedMetadataGroup group;
};

// Every packet the encoder still has.
template <class Take>
bool drain(AVCodecContext* context, Take take) {
  OwnedPacket packet(av_packet_alloc());
  while (true) {
    const int result = avcodec_receive_packet(context, packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) return false;
    take(*packet.get());
    av_packet_unref(packet.get());
  }
}

bool encodeVideo(const RecordedMovieFixtureOptions& options, int side, VideoSampleEntry& entry,
                 std::vector<Event>& events) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
  if (codec == nullptr) {
    ADD_FAILURE() << "libavcodec has no libx265 encoder";
    return false;
  }
  OwnedCodecContext context(avcodec_alloc_context3(codec));
  context->width = side;
  context->height = side;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = {1, RecordedMovieLayout::kVideoTimescale};
  context->framerate = {options.framesPerSecond, 1};
  context->gop_size = options.framesPerSecond;
  context->max_b_frames = 0;
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  av_opt_set(context->priv_data, "x265-params", "log-level=error", 0);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    ADD_FAILURE() << "libx265 does not open";
    return false;
  }
  entry.width = static_cast<std::uint16_t>(side);
  entry.height = static_cast<std::uint16_t>(side);
  entry.configuration = hevcDecoderConfigurationRecord(ByteView(context->extradata, context->extradata_size));

  const MediaTime start = options.videoStart.value_or(options.sessionStart);
  const auto take = [&](const AVPacket& packet) {
    Event event;
    event.time = start + MediaTime(packet.pts, RecordedMovieLayout::kVideoTimescale);
    event.track = RecordedMovieLayout::Track::video;
    event.data = hevcSampleFromAnnexB(ByteView(packet.data, packet.size));
    event.isSync = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    events.push_back(std::move(event));
  };
  const double seconds = (options.sessionEnd - start).seconds();
  const int frames = static_cast<int>(std::ceil(seconds * options.framesPerSecond));
  OwnedFrame frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = side;
  frame->height = side;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  for (int n = 0; n < (options.withVideoFrames ? frames : 0); ++n) {
    if (av_frame_make_writable(frame.get()) < 0) return false;
    if (options.paintFrame) {
      options.paintFrame(n, *frame.get());
    } else {
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
          frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y + 4 * n);
      }
      for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < side / 2; ++y) std::fill_n(frame->data[plane] + y * frame->linesize[plane], side / 2, 128);
      }
    }
    frame->pts = static_cast<std::int64_t>(n) * RecordedMovieLayout::kVideoTimescale / options.framesPerSecond;
    if (avcodec_send_frame(context.get(), frame.get()) < 0 || !drain(context.get(), take)) return false;
  }
  return avcodec_send_frame(context.get(), nullptr) >= 0 && drain(context.get(), take);
}

bool encodeAudio(const RecordedMovieFixtureOptions& options, AudioSampleEntry& entry, std::int64_t& delay,
                 std::vector<Event>& events) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    ADD_FAILURE() << "libavcodec has no AAC encoder";
    return false;
  }
  constexpr int kRate = 48000;
  OwnedCodecContext context(avcodec_alloc_context3(codec));
  context->sample_rate = kRate;
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&context->ch_layout, 2);
  context->bit_rate = 64000;
  context->time_base = {1, kRate};
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    ADD_FAILURE() << "the AAC encoder does not open";
    return false;
  }
  entry.channelCount = 2;
  entry.sampleRate = kRate;
  entry.averageBitRate = static_cast<std::uint32_t>(context->bit_rate);
  entry.audioSpecificConfig.assign(context->extradata, context->extradata + context->extradata_size);
  delay = context->initial_padding;

  const auto take = [&](const AVPacket& packet) {
    Event event;
    event.time = options.audioStart + MediaTime(packet.pts, kRate);
    event.track = RecordedMovieLayout::Track::audio;
    event.data.assign(packet.data, packet.data + packet.size);
    event.duration = MediaTime(packet.duration, kRate);
    events.push_back(std::move(event));
  };
  const int frameSize = context->frame_size;
  const auto samples = static_cast<std::int64_t>((options.sessionEnd - options.audioStart).seconds() * kRate);
  OwnedFrame frame(av_frame_alloc());
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->nb_samples = frameSize;
  frame->sample_rate = kRate;
  av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  for (std::int64_t at = 0; at + frameSize <= samples; at += frameSize) {
    if (av_frame_make_writable(frame.get()) < 0) return false;
    for (int channel = 0; channel < 2; ++channel) {
      auto* data = reinterpret_cast<float*>(frame->data[channel]);
      for (int i = 0; i < frameSize; ++i) {
        data[i] =
            0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(at + i) / kRate));
      }
    }
    frame->pts = at;
    if (avcodec_send_frame(context.get(), frame.get()) < 0 || !drain(context.get(), take)) return false;
  }
  return avcodec_send_frame(context.get(), nullptr) >= 0 && drain(context.get(), take);
}

}  // namespace

RecordedMovieFixtureResult writeRecordedMovieFixture(const std::filesystem::path& path,
                                                     const RecordedMovieFixtureOptions& options) {
  av_log_set_level(AV_LOG_ERROR);
  using Track = RecordedMovieLayout::Track;
  RecordedMovieFixtureResult result;
  std::vector<Event> events;
  VideoSampleEntry video;
  AudioSampleEntry audio;
  std::int64_t delay = 0;
  const int side = RecordedMovieLayout::encodedVideoSide(options.captured);
  if (!encodeVideo(options, side, video, events)) return result;
  if (options.withAudio && !encodeAudio(options, audio, delay, events)) return result;
  if (!options.withAudio) {
    audio.channelCount = 2;
    audio.sampleRate = 48000;
  }

  auto orientations = options.orientations;
  if (!options.withOrientationGroups) {
    orientations.clear();
  } else if (orientations.empty()) {
    orientations.push_back(CaptureOrientation{options.captured, CaptureDeviceOrientation::portrait,
                                              CaptureRotationDirection::instant, options.sessionStart});
  }
  auto timings = options.sampleTimings;
  if (timings.empty()) timings.push_back({CaptureSampleTiming::recentSamples, options.sessionStart});
  for (const auto& orientation : orientations) {
    events.push_back(Event{orientation.since,
                           Track::orientationMetadata,
                           {},
                           {},
                           true,
                           OrientationMetadata(orientation).avTimedMetadataGroup});
  }
  for (const auto& timing : timings) {
    events.push_back(Event{
        timing.since, Track::sampleTimingMetadata, {}, {}, true, SampleTimingMetadata(timing).avTimedMetadataGroup});
  }
  events.push_back(Event{options.sessionEnd + RecordedMovieLayout::kClosingGroupDelay,
                         Track::orientationMetadata,
                         {},
                         {},
                         true,
                         RecordedMovieLayout::closingOrientation(options.sessionEnd).avTimedMetadataGroup});
  events.push_back(Event{options.sessionEnd + RecordedMovieLayout::kClosingGroupDelay,
                         Track::sampleTimingMetadata,
                         {},
                         {},
                         true,
                         RecordedMovieLayout::closingSampleTiming(options.sessionEnd).avTimedMetadataGroup});
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });

  try {
    QuickTimeWriter writer(std::make_unique<PosixFileSink>(path));
    const auto layout = RecordedMovieLayout::trackDescriptions(video, audio, delay);
    // The ids of the tracks of each kind, and the id of the (first) video track, if any.
    std::vector<std::vector<std::uint32_t>> ids(RecordedMovieLayout::kTracks.size());
    const auto videoAt = std::find(options.tracks.begin(), options.tracks.end(), Track::video);
    for (std::size_t i = 0; i < options.tracks.size(); ++i) {
      auto description = layout[static_cast<std::size_t>(options.tracks[i])];
      if (!description.describedTrackIds.empty()) {
        description.describedTrackIds.clear();
        if (videoAt != options.tracks.end())
          description.describedTrackIds.push_back(static_cast<std::uint32_t>(videoAt - options.tracks.begin()) + 1);
      }
      if (options.editTrack) options.editTrack(i, description);
      ids[static_cast<std::size_t>(options.tracks[i])].push_back(writer.addTrack(std::move(description)));
    }
    writer.setMovieItems(options.movieItems ? *options.movieItems
                                            : RecordedMovieLayout::mediaItems(RecordedMovieLayout::movieItems(
                                                  options.modelIdentifier, options.finish)));
    writer.startWriting();
    writer.startSession(options.sessionStart);
    for (const auto& event : events) {
      for (const std::uint32_t id : ids[static_cast<std::size_t>(event.track)]) {
        if (event.track == Track::video || event.track == Track::audio) {
          EXPECT_TRUE(
              writer.appendSample(id, {event.data, event.time, MediaTime::invalid(), event.duration, event.isSync}));
        } else {
          EXPECT_TRUE(writer.appendTimedMetadataGroup(id, event.group));
        }
      }
      if (event.track == Track::video) ++result.videoFrames;
      if (event.track == Track::audio) ++result.audioPackets;
    }
    writer.endSession(options.sessionEnd);
    writer.finish();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "writing the fixture movie failed: " << error.what();
  }
  return result;
}

}  // namespace rimlo::test
