/*
 * Plays the AAC sound of a composition from a given start through a GStreamer pipeline. make()
 * picks a track, opens its decoder, lays the track's packets out by composition time and starts a
 * feeder thread. That thread reads, decodes and trims the packets and pushes float samples into
 * appsrc, which blocks it when enough is queued. Buffer times count from the start, so position()
 * adds the start back to what the pipeline reports.
 */
#include "media/composition/CompositionSound.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/logging/Logger.h"
#include "media/core/FfmpegHandles.h"
#include "media/core/MediaStartup.h"
#include "media/quicktime/FileSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::kit("CompositionPlayer");
  return instance;
}

}  // namespace

// One compressed sound sample placed on the composition's time line.
struct CompositionSound::Packet {
  MediaTime time;
  // Where the packet's bytes lie in the source file; they are read only when the feeder reaches
  // the packet.
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// Filled by make() before the feeder thread starts and then used by feed() without a lock.
struct CompositionSound::Decoder {
  std::shared_ptr<const FileSource> source;
  OwnedCodecContext context;
  std::vector<Packet> packets;  // by composition time
  int sampleRate = 0;
  int channels = 0;
};

// Returns null when there is no AAC track or when the decoder or pipeline cannot be set up, so
// callers must be ready to go on without sound.
std::unique_ptr<CompositionSound> CompositionSound::make(const TrackComposition& tracks, MediaTime start,
                                                         const std::string& sink) {
  startMedia();
  const CompositionTrack* track = nullptr;
  const AudioSampleEntry* entry = nullptr;
  for (const CompositionTrack* candidate : tracks.tracks(QuickTimeMediaType::audio)) {
    // The first segment is looked at just below, so a track without segments has to be passed
    // over.
    if (candidate->segments().empty()) continue;
    for (const auto& description : candidate->segments().front().sourceTrack.track().sampleEntries) {
      const auto* audio = std::get_if<AudioSampleEntry>(&description);
      if (audio != nullptr && audio->format == fourcc("mp4a")) {
        entry = audio;
        break;
      }
    }
    if (entry != nullptr) {
      track = candidate;
      break;
    }
  }
  if (track == nullptr) return nullptr;

  auto decoder = std::make_unique<Decoder>();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return nullptr;
  decoder->context = OwnedCodecContext(avcodec_alloc_context3(codec));
  if (!decoder->context) return nullptr;
  AVCodecContext& context = *decoder->context.get();
  context.sample_rate = static_cast<int>(entry->sampleRate);
  // The layout needs at least one channel, even if the sample entry says zero.
  av_channel_layout_default(&context.ch_layout, std::max<int>(1, entry->channelCount));
  if (!entry->audioSpecificConfig.empty()) {
    // libavcodec reads its extradata with padding behind it, and frees it with the context.
    auto* extradata =
        static_cast<std::uint8_t*>(av_mallocz(entry->audioSpecificConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr) return nullptr;
    std::memcpy(extradata, entry->audioSpecificConfig.data(), entry->audioSpecificConfig.size());
    context.extradata = extradata;
    context.extradata_size = static_cast<int>(entry->audioSpecificConfig.size());
  }
  if (avcodec_open2(&context, codec, nullptr) < 0) return nullptr;
  // Opening the decoder may settle the rate; the sample entry's rate serves when the context has
  // none.
  decoder->sampleRate = context.sample_rate > 0 ? context.sample_rate : static_cast<int>(entry->sampleRate);
  decoder->channels = std::max(1, context.ch_layout.nb_channels);
  // The rate is a divisor in feed() and, with the channel count, sizes the buffers, so both are
  // bounded before going further.
  if (decoder->sampleRate <= 0 || decoder->sampleRate > 384000 || decoder->channels > 8) return nullptr;

  const MovieAssetTrack& first = track->segments().front().sourceTrack;
  decoder->source = first.asset()->openSource();
  for (const auto& segment : track->segments()) {
    const QuickTimeTrack& source = segment.sourceTrack.track();
    for (const auto& sample : source.samples) {
      const MediaTime sampleStart = source.time(sample.presentationTime);
      const MediaTime sampleEnd = source.time(sample.presentationTime + sample.duration);
      // A sample that only partly overlaps the segment is kept. With a source range of 2.00 to
      // 5.00 s placed at 10.00 s, a sample from 1.99 to 2.01 s lands at 9.99 s, while one starting
      // at 5.00 s is left out.
      if (sampleEnd <= segment.sourceRange.start || sampleStart >= segment.sourceRange.end) continue;
      decoder->packets.push_back(
          {segment.compositionStart + (sampleStart - segment.sourceRange.start), sample.offset, sample.size});
    }
  }
  // feed() finds its first packet by binary search, which needs this order; packets with equal
  // times stay in segment order.
  std::stable_sort(decoder->packets.begin(), decoder->packets.end(),
                   [](const Packet& a, const Packet& b) { return a.time < b.time; });

  GError* error = nullptr;
  const std::string description = "appsrc name=source ! audioconvert ! audioresample ! " + sink;
  auto pipeline = sinkFloating(gst_parse_launch(description.c_str(), &error));
  // gst_parse_launch can set an error and still return a pipeline, so the error is checked first;
  // the handle releases whatever was built.
  if (error != nullptr) {
    logger().error("The sound cannot be played: %{public}s", std::string(error->message));
    g_error_free(error);
    return nullptr;
  }
  if (!pipeline) return nullptr;
  auto source = GstElementRef::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "source"));
  if (!source) return nullptr;
  auto caps = GstCapsRef::adopt(
      gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING, "interleaved",
                          "rate", G_TYPE_INT, decoder->sampleRate, "channels", G_TYPE_INT, decoder->channels, nullptr));
  // The size of half a second of samples: 48000 Hz in stereo gives 48000 * 2 * 4 / 2 = 192000
  // bytes. With "block" set, a push waits once that much is queued, which keeps the feeder from
  // decoding the whole track at once.
  const guint64 halfSecond = static_cast<guint64>(decoder->sampleRate) * decoder->channels * sizeof(float) / 2;
  g_object_set(source.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "block", TRUE, "max-bytes", halfSecond,
               nullptr);
  // Nobody watches the bus: its messages are dropped rather than kept.
  if (auto bus = GstBusRef::adopt(gst_element_get_bus(pipeline.get()))) gst_bus_set_flushing(bus.get(), TRUE);

  std::unique_ptr<CompositionSound> sound(
      new CompositionSound(std::move(pipeline), std::move(source), std::move(decoder), start));
  // PAUSED lets the sink take its first samples without playing them, which is what isPrerolled()
  // looks for.
  gst_element_set_state(sound->pipeline_.get(), GST_STATE_PAUSED);
  // The raw pointer stays good when the unique_ptr is moved, and the destructor joins the thread
  // before the members go.
  sound->feeder_ = std::jthread([raw = sound.get()](std::stop_token stop) { raw->feed(stop); });
  return sound;
}

CompositionSound::CompositionSound(GstElementRef pipeline, GstElementRef source, std::unique_ptr<Decoder> decoder,
                                   MediaTime start)
    : pipeline_(std::move(pipeline)), source_(std::move(source)), decoder_(std::move(decoder)), start_(start) {}

CompositionSound::~CompositionSound() {
  feeder_.request_stop();
  // Stopping flushes appsrc, which returns a blocked push at once.
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  // The join comes after the state change: while paused with a full queue, the feeder could
  // otherwise wait in its push forever.
  if (feeder_.joinable()) feeder_.join();
}

void CompositionSound::play() {
  gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
}

void CompositionSound::pause() {
  gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
}

MediaTime CompositionSound::position() const {
  gint64 position = 0;
  // Before the pipeline has a position to report, the sound stands at its start. Later, a start of
  // 12 s and a pipeline position of 1.5 s give 13.5 s.
  if (!gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position) || position < 0) return start_;
  return start_ + MediaTime::fromNanoseconds(position);
}

bool CompositionSound::isPrerolled() const {
  // Once everything is pushed there is nothing more to wait for, even if the start lay so late
  // that few or no samples were left.
  if (ended_.load()) return true;
  GstState state = GST_STATE_VOID_PENDING;
  GstState pending = GST_STATE_VOID_PENDING;
  // The zero timeout makes this a poll: a state change still under way returns at once and counts
  // as not ready.
  const GstStateChangeReturn result = gst_element_get_state(pipeline_.get(), &state, &pending, 0);
  return result == GST_STATE_CHANGE_SUCCESS || result == GST_STATE_CHANGE_NO_PREROLL;
}

void CompositionSound::feed(std::stop_token stop) {
  Decoder& decoder = *decoder_;
  auto* appsrc = GST_APP_SRC(source_.get());
  // One packet before the start primes the decoder; its sound before the start is cut away.
  auto first = std::lower_bound(decoder.packets.begin(), decoder.packets.end(), start_,
                                [](const Packet& packet, MediaTime time) { return packet.time < time; });
  // A start beyond the last packet also steps back, onto that last packet, whose sound may still
  // reach past the start.
  if (first != decoder.packets.begin()) --first;
  OwnedPacket packet(av_packet_alloc());
  OwnedFrame frame(av_frame_alloc());
  if (!packet || !frame) return;
  const std::int64_t startNanoseconds = start_.nanoseconds();
  std::vector<float> interleaved;

  for (auto it = first; it != decoder.packets.end() && !stop.stop_requested(); ++it) {
    if (av_new_packet(packet.get(), static_cast<int>(it->size)) < 0) break;
    if (!decoder.source->readAt(it->offset, std::span<std::uint8_t>(packet->data, it->size))) {
      av_packet_unref(packet.get());
      // An unreadable packet leaves a gap without shifting what follows, as each packet brings its
      // own time.
      continue;
    }
    const int sent = avcodec_send_packet(decoder.context.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) continue;
    // Frames from one packet follow one another from the packet's time; rounding in their
    // durations does not carry over to the next packet.
    std::int64_t frameStart = it->time.nanoseconds();
    while (avcodec_receive_frame(decoder.context.get(), frame.get()) >= 0) {
      const int samples = frame->nb_samples;
      const int channels = std::min(decoder.channels, frame->ch_layout.nb_channels);
      const auto format = static_cast<AVSampleFormat>(frame->format);
      const std::int64_t duration = static_cast<std::int64_t>(samples) * 1'000'000'000 / decoder.sampleRate;
      if (samples <= 0 || channels <= 0 || (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT)) {
        av_frame_unref(frame.get());
        continue;
      }
      // The samples before the start are cut away.
      int skip = 0;
      // At 48000 Hz, a 1024-sample frame beginning 10 ms before the start skips 480 samples and
      // keeps 544. A frame wholly before the start is skipped entirely and nothing is pushed for
      // it.
      if (frameStart < startNanoseconds)
        skip = static_cast<int>(
            std::min<std::int64_t>(samples, (startNanoseconds - frameStart) * decoder.sampleRate / 1'000'000'000));
      const int kept = samples - skip;
      if (kept > 0) {
        // Zeros first: if a frame has fewer channels than the caps promise, the remaining ones
        // stay silent, and surplus channels are dropped.
        interleaved.assign(static_cast<std::size_t>(kept) * decoder.channels, 0.0f);
        for (int s = 0; s < kept; ++s) {
          for (int c = 0; c < channels; ++c) {
            // Planar frames hold one array per channel; packed ones hold all channels in the first
            // array, stepped by the frame's own channel count.
            const float value = format == AV_SAMPLE_FMT_FLTP
                                    ? reinterpret_cast<const float*>(frame->extended_data[c])[skip + s]
                                    : reinterpret_cast<const float*>(
                                          frame->extended_data[0])[(skip + s) * frame->ch_layout.nb_channels + c];
            interleaved[static_cast<std::size_t>(s) * decoder.channels + c] = value;
          }
        }
        const gsize bytes = interleaved.size() * sizeof(float);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        if (buffer == nullptr) break;
        gst_buffer_fill(buffer, 0, interleaved.data(), bytes);
        // The time of the first kept sample, counted from the start. In the example of 480 skipped
        // samples, -10 ms plus 10 ms gives 0; the max absorbs rounding that would fall below zero.
        const std::int64_t at = std::max<std::int64_t>(
            0, frameStart + static_cast<std::int64_t>(skip) * 1'000'000'000 / decoder.sampleRate - startNanoseconds);
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(at);
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(kept) * GST_SECOND / decoder.sampleRate;
        // The push takes over the buffer whatever it returns, so there is nothing to release here.
        if (gst_app_src_push_buffer(appsrc, buffer) != GST_FLOW_OK) return;  // stopping
      }
      frameStart += duration;
      av_frame_unref(frame.get());
    }
  }
  // End of stream lets the sink play out what is queued and settle even if it got no samples; when
  // stopping, the pipeline is being shut down anyway.
  if (!stop.stop_requested()) gst_app_src_end_of_stream(appsrc);
  ended_.store(true);
}

}  // namespace rimlo
