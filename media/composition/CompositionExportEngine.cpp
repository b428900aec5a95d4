#include "media/composition/CompositionExportEngine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sched.h>

#include "media/composition/CompositionFrameRenderer.h"
#include "media/core/FfmpegHandles.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace rimlo {

namespace {

constexpr std::size_t kStageQueueFrames = 4;

std::string ffmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// A queue of at most `capacity` items between two stages; push and pop wait, stop-aware.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  bool push(T item, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return items_.size() < capacity_ || closed_; }) || closed_) return false;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }
  // The next item; none once closed and empty, or on stop.
  std::optional<T> pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return !items_.empty() || closed_; }) || items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> items_;  // guarded by mutex_
  bool closed_ = false;  // guarded by mutex_
};

struct FormatContextFree {
  void operator()(AVFormatContext* context) const {
    if (context->pb != nullptr) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
using OwnedFormatContext = std::unique_ptr<AVFormatContext, FormatContextFree>;
using OwnedScaler = Owned<SwsContext, sws_freeContext>;

// One compressed audio sample of the movie, placed on the composition's time line.
struct AudioPacket {
  std::size_t stream = 0;  // index into the muxer's audio streams
  MediaTime time;
  std::int64_t pts = 0;  // ticks of the source track's timescale
  std::int64_t duration = 0;
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// The movie being written: the video stream and one stream per copied audio track.
class Muxer {
 public:
  Muxer(const std::filesystem::path& path, const AVCodecContext& encoder, const TrackComposition& tracks,
        const std::vector<MediaMetadataItem>& metadata) {
    AVFormatContext* raw = nullptr;
    if (const int result = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()); result < 0)
      throw std::runtime_error("libavformat cannot write MPEG-4: " + ffmpegError(result));
    context_.reset(raw);
    // Bit-exact: libavformat writes no tag naming itself.
    context_->flags |= AVFMT_FLAG_BITEXACT;

    video_ = avformat_new_stream(context_.get(), nullptr);
    if (video_ == nullptr || avcodec_parameters_from_context(video_->codecpar, &encoder) < 0)
      throw std::runtime_error("libavformat refuses the video stream");
    video_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    video_->time_base = encoder.time_base;
    encoderTimeBase_ = encoder.time_base;

    for (const CompositionTrack* track : tracks.tracks(QuickTimeMediaType::audio)) {
      if (track->segments().empty()) continue;
      addAudio(*track);
    }
    for (const auto& item : metadata) {
      std::optional<std::string> value = item.stringValue();
      if (!value) {
        if (const auto number = item.numberValue()) value = std::to_string(*number);
      }
      if (value && !item.key.empty()) av_dict_set(&context_->metadata, item.key.c_str(), value->c_str(), 0);
    }

    if (const int result = avio_open(&context_->pb, path.c_str(), AVIO_FLAG_WRITE); result < 0)
      throw std::runtime_error("the movie cannot be written: " + ffmpegError(result));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart+use_metadata_tags", 0);
    const int result = avformat_write_header(context_.get(), &options);
    av_dict_free(&options);
    if (result < 0) throw std::runtime_error("the movie's header cannot be written: " + ffmpegError(result));
  }

  const std::vector<AudioPacket>& audioPackets() const { return audioPackets_; }

  void writeVideo(AVPacket& packet) {
    // libx265's packets carry no duration; the muxer would give the last sample none and end the
    // track a frame early. The encoder's time base is one frame.
    if (packet.duration <= 0) packet.duration = 1;
    av_packet_rescale_ts(&packet, encoderTimeBase_, video_->time_base);
    packet.stream_index = video_->index;
    write(packet);
  }
  // Every audio packet that starts at or before `until` (all of them for an invalid time).
  void writeAudioUntil(MediaTime until) {
    while (nextAudio_ < audioPackets_.size() && (!until.isValid || audioPackets_[nextAudio_].time <= until)) {
      const AudioPacket& audio = audioPackets_[nextAudio_++];
      OwnedPacket packet(av_packet_alloc());
      if (!packet || av_new_packet(packet.get(), static_cast<int>(audio.size)) < 0) throw std::bad_alloc();
      const auto& [stream, source] = audioStreams_[audio.stream];
      bool read = false;
      try {
        read = source->readAt(audio.offset, std::span<std::uint8_t>(packet->data, audio.size));
      } catch (const std::exception&) {
      }
      if (!read) throw std::runtime_error("a sound sample of the recording cannot be read");
      packet->pts = audio.pts;
      packet->dts = audio.pts;
      packet->duration = audio.duration;
      packet->flags |= AV_PKT_FLAG_KEY;
      packet->stream_index = stream->index;
      write(*packet.get());
    }
  }
  void finish() {
    writeAudioUntil(MediaTime::invalid());
    if (const int result = av_write_trailer(context_.get()); result < 0)
      throw std::runtime_error("the movie's index cannot be written: " + ffmpegError(result));
    if (const int result = avio_closep(&context_->pb); result < 0)
      throw std::runtime_error("the movie cannot be closed: " + ffmpegError(result));
  }

 private:
  void addAudio(const CompositionTrack& track) {
    const MovieAssetTrack& first = track.segments().front().sourceTrack;
    const QuickTimeTrack& t = first.track();
    const AudioSampleEntry* entry = nullptr;
    for (const auto& description : t.sampleEntries) {
      if ((entry = std::get_if<AudioSampleEntry>(&description)) != nullptr) break;
    }
    if (entry == nullptr || entry->format != fourcc("mp4a")) return;  // only AAC is copied into MPEG-4
    AVStream* stream = avformat_new_stream(context_.get(), nullptr);
    if (stream == nullptr) throw std::runtime_error("libavformat refuses the sound stream");
    AVCodecParameters& parameters = *stream->codecpar;
    parameters.codec_type = AVMEDIA_TYPE_AUDIO;
    parameters.codec_id = AV_CODEC_ID_AAC;
    parameters.sample_rate = static_cast<int>(entry->sampleRate);
    av_channel_layout_default(&parameters.ch_layout, std::max<int>(1, entry->channelCount));
    parameters.frame_size = 1024;
    parameters.bit_rate = entry->averageBitRate;
    if (!entry->audioSpecificConfig.empty()) {
      parameters.extradata =
          static_cast<std::uint8_t*>(av_mallocz(entry->audioSpecificConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (parameters.extradata == nullptr) throw std::bad_alloc();
      std::copy(entry->audioSpecificConfig.begin(), entry->audioSpecificConfig.end(), parameters.extradata);
      parameters.extradata_size = static_cast<int>(entry->audioSpecificConfig.size());
    }
    stream->time_base = {1, t.timescale};
    const std::size_t index = audioStreams_.size();
    audioStreams_.emplace_back(stream, first.asset()->openSource());

    for (const auto& segment : track.segments()) {
      const QuickTimeTrack& source = segment.sourceTrack.track();
      if (source.timescale != t.timescale) continue;  // one time base per stream
      for (const auto& sample : source.samples) {
        const MediaTime start = source.time(sample.presentationTime);
        const MediaTime end = source.time(sample.presentationTime + sample.duration);
        // The priming sample before the range is kept: without it the first sound decodes wrong.
        if (end <= segment.sourceRange.start || start >= segment.sourceRange.end) continue;
        const MediaTime at = segment.compositionStart + (start - segment.sourceRange.start);
        audioPackets_.push_back(
            {index, at, at.convertScale(t.timescale).value, sample.duration, sample.offset, sample.size});
      }
    }
    std::stable_sort(audioPackets_.begin(), audioPackets_.end(),
                     [](const AudioPacket& a, const AudioPacket& b) { return a.time < b.time; });
  }

  void write(AVPacket& packet) {
    if (const int result = av_interleaved_write_frame(context_.get(), &packet); result < 0)
      throw std::runtime_error("a sample cannot be written: " + ffmpegError(result));
  }

  OwnedFormatContext context_;
  AVStream* video_ = nullptr;
  AVRational encoderTimeBase_{1, 30};
  std::vector<std::pair<AVStream*, std::shared_ptr<const FileSource>>> audioStreams_;
  std::vector<AudioPacket> audioPackets_;  // by composition time
  std::size_t nextAudio_ = 0;
};

// The cores this process may run on (its affinity, as a benchmark or a container sets it).
int usableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 0) return CPU_COUNT(&cores);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// libx265's threads for a picture of `size` on `cores`. Its own choice spreads one worker per
// core of the machine, whatever the affinity, over 3 frames at once for 8 to 15 cores; a picture
// 1080 high has 17 rows of 64-pixel blocks and about 9 columns, so the wavefront keeps only 4 or 5
// of them busy and 3 frames leave most cores idle. Frames in flight make up for it, up to one per
// core and one per two rows (beyond that a frame waits on the rows of its reference anyway). The
// number of frame threads only clamps the downward motion search at the rows not yet encoded.
std::string x265Threading(QSize size, int cores) {
  constexpr int kBlock = 64;
  const int rows = (size.height() + kBlock - 1) / kBlock;
  const int frames = std::clamp(std::min(cores, rows / 2), 1, 16);
  return "pools=" + std::to_string(cores) + ":frame-threads=" + std::to_string(frames);
}

OwnedCodecContext openEncoder(QSize size, const MediaTime& frameDuration, const ExportEncoding& encoding) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
  if (codec == nullptr) throw std::runtime_error("libavcodec has no libx265 encoder");
  OwnedCodecContext context(avcodec_alloc_context3(codec));
  if (!context) throw std::bad_alloc();
  context->width = size.width();
  context->height = size.height();
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  AVRational timeBase{static_cast<int>(frameDuration.value), frameDuration.timescale};
  av_reduce(&timeBase.num, &timeBase.den, timeBase.num, timeBase.den, 1 << 30);
  context->time_base = timeBase;
  context->framerate = {timeBase.den, timeBase.num};
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  context->colorspace = AVCOL_SPC_SMPTE170M;
  context->color_range = AVCOL_RANGE_MPEG;
  av_opt_set(context->priv_data, "preset", encoding.x265Preset.c_str(), 0);
  av_opt_set(context->priv_data, "crf", std::to_string(encoding.constantRateFactor).c_str(), 0);
  const std::string parameters = "log-level=error:" + x265Threading(size, usableCores());
  av_opt_set(context->priv_data, "x265-params", parameters.c_str(), 0);
  if (const int result = avcodec_open2(context.get(), codec, nullptr); result < 0)
    throw std::runtime_error("libx265 does not open: " + ffmpegError(result));
  return context;
}

std::filesystem::path partialPath(const std::filesystem::path& output) {
  return output.parent_path() / ("." + output.filename().string() + ".partial");
}

}  // namespace

CompositionExportEngine::CompositionExportEngine(TrackComposition tracks, VideoComposition videoComposition,
                                                 VideoCompositor& compositor, std::filesystem::path outputPath,
                                                 std::vector<MediaMetadataItem> metadata, ExportEncoding encoding)
    : tracks_(std::move(tracks)),
      videoComposition_(std::move(videoComposition)),
      compositor_(compositor),
      outputPath_(std::move(outputPath)),
      metadata_(std::move(metadata)),
      encoding_(std::move(encoding)) {}

void CompositionExportEngine::run(std::stop_token stop, std::atomic<double>& progress) {
  progress = 0;
  const MediaTime& step = videoComposition_.frameDuration;
  if (!step.isValid || step <= MediaTime::zero()) throw std::runtime_error("the composition has no frame duration");
  if (outputPath_.empty()) throw std::runtime_error("no output file was given");
  std::error_code ignored;
  if (std::filesystem::exists(outputPath_, ignored)) {
    throw std::runtime_error("a file is already at " + outputPath_.string());
  }
  const std::filesystem::path partial = partialPath(outputPath_);
  std::filesystem::remove(partial, ignored);
  struct RemovePartial {
    const std::filesystem::path& path;
    bool keep = false;
    ~RemovePartial() {
      std::error_code error;
      if (!keep) std::filesystem::remove(path, error);
    }
  } removePartial{partial};

  CompositionFrameRenderer renderer(tracks_, videoComposition_, compositor_, {encoding_.decoderThreads});
  const QSize size = renderer.renderContext()->size();
  OwnedCodecContext encoder = openEncoder(size, step, encoding_);
  Muxer muxer(partial, *encoder.get(), tracks_, metadata_);

  const double frameSeconds = step.seconds();
  const auto total = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::ceil(tracks_.duration().seconds() / frameSeconds - 1e-9)));
  struct Pending {
    std::int64_t index = 0;
    Future<PixelBuffer> frame;
  };
  BoundedQueue<Pending> drawn(kStageQueueFrames);
  std::stop_source failed;  // the encoding stage stopped early
  std::exception_ptr encodingError;

  std::jthread encoding([&](std::stop_token) {
    try {
      OwnedFrame yuv(av_frame_alloc());
      OwnedPacket packet(av_packet_alloc());
      if (!yuv || !packet) throw std::bad_alloc();
      yuv->format = AV_PIX_FMT_YUV420P;
      yuv->width = size.width();
      yuv->height = size.height();
      if (av_frame_get_buffer(yuv.get(), 0) < 0) throw std::bad_alloc();
      OwnedScaler scaler(sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(), size.height(),
                                        AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
      if (!scaler) throw std::runtime_error("libswscale cannot convert the frames");
      const auto drain = [&] {
        while (true) {
          const int result = avcodec_receive_packet(encoder.get(), packet.get());
          if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
          if (result < 0) throw std::runtime_error("libx265 failed: " + ffmpegError(result));
          muxer.writeAudioUntil(MediaTime(packet->dts * encoder->time_base.num, encoder->time_base.den));
          muxer.writeVideo(*packet.get());
          av_packet_unref(packet.get());
        }
      };
      const std::stop_token never;
      while (auto next = drawn.pop(never)) {
        if (failed.stop_requested()) return;
        const PixelBuffer picture = next->frame.get();
        if (av_frame_make_writable(yuv.get()) < 0) throw std::bad_alloc();
        const std::uint8_t* planes[1] = {picture->constBits()};
        const int strides[1] = {static_cast<int>(picture->bytesPerLine())};
        sws_scale(scaler.get(), planes, strides, 0, size.height(), yuv->data, yuv->linesize);
        yuv->pts = next->index;
        if (const int result = avcodec_send_frame(encoder.get(), yuv.get()); result < 0)
          throw std::runtime_error("libx265 refuses a frame: " + ffmpegError(result));
        drain();
        progress = static_cast<double>(next->index + 1) / static_cast<double>(total);
      }
      if (failed.stop_requested()) return;
      avcodec_send_frame(encoder.get(), nullptr);
      drain();
      muxer.finish();
    } catch (...) {
      encodingError = std::current_exception();
      failed.request_stop();
      drawn.close();
    }
  });

  // A frame that cannot be drawn throws out of the loop below: the encoding stage is then stopped
  // and its queue closed before its thread is joined, or the join would wait for ever on a pop.
  struct StopEncodingOnThrow {
    std::stop_source& failed;
    BoundedQueue<Pending>& drawn;
    const int exceptions = std::uncaught_exceptions();
    ~StopEncodingOnThrow() {
      if (std::uncaught_exceptions() > exceptions) failed.request_stop();
      drawn.close();
    }
  } stopEncodingOnThrow{failed, drawn};

  bool cancelled = false;
  for (std::int64_t index = 0; index < total; ++index) {
    if (stop.stop_requested()) {
      cancelled = true;
      break;
    }
    if (failed.stop_requested()) break;
    const MediaTime time(index * step.value, step.timescale);
    if (!drawn.push({index, renderer.render(time)}, failed.get_token())) break;
  }
  if (cancelled) failed.request_stop();
  drawn.close();
  encoding.join();
  if (encodingError) std::rethrow_exception(encodingError);
  if (cancelled) throw CancelledError();

  std::error_code moved;
  std::filesystem::rename(partial, outputPath_, moved);
  if (moved) throw std::runtime_error("the movie cannot be moved to " + outputPath_.string() + ": " + moved.message());
  removePartial.keep = true;
  progress = 1;
}

}  // namespace rimlo
