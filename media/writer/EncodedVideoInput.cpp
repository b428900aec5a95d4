#include <cmath>

#include "media/writer/AssetWriterError.h"
#include "media/writer/QuickTimeInputs.h"

namespace rimlo::writer {

void QuickTimeInput::updateReadiness(bool ready) {
  if (storeReadiness(ready)) announceFromPool();
}

void QuickTimeInput::announceFromPool() {
  std::weak_ptr<QuickTimeInput> weak = weak_from_this();
  core_->pool().post([weak] {
    if (auto self = weak.lock()) self->announceReadiness();
  });
}

EncodedVideoInput::EncodedVideoInput(AssetWriterInputSettings settings, std::shared_ptr<WriterCore> core,
                                     VideoEncoderFactory makeEncoder)
    : QuickTimeInput(std::move(settings), std::move(core)), makeEncoder_(std::move(makeEncoder)) {}

EncodedVideoInput::~EncodedVideoInput() {
  // The encoding thread holds its input while it runs, so the last owner is that thread only once
  // its loop has ended (a failure reported from there may let the writer go): nothing to join.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  halt();
}

QuickTimeTrackDescription EncodedVideoInput::open() {
  const VideoOutputSettings& video = *settings().video;
  if (video.width <= 0 || video.height <= 0 || video.width % 2 != 0 || video.height != video.width) {
    throw EncoderError("video of " + std::to_string(video.width) + "x" + std::to_string(video.height) +
                       " (square pictures of an even side only)");
  }
  timescale_ = mediaTimeScale() > 0 ? mediaTimeScale() : 60000;
  keyFrameIntervalTicks_ = static_cast<std::int64_t>(std::llround(video.keyFrameIntervalSeconds * timescale_));
  encoder_ = makeEncoder_(video);
  if (!encoder_) throw EncoderError("no video encoder");
  square_ = std::make_unique<SquarePicture>(video.width, encoder_->pictureFormat());
  encoderName_ = encoder_->name();
  core_->logger().notice("Encoding video with %{public}s at %dx%d", encoderName_, video.width, video.height);

  QuickTimeTrackDescription track;
  track.mediaType = QuickTimeMediaType::video;
  track.timescale = timescale_;
  track.sampleEntry = VideoSampleEntry{fourcc("hvc1"), static_cast<std::uint16_t>(encoder_->width()),
                                       static_cast<std::uint16_t>(encoder_->height()), fourcc("hvcC"),
                                       encoder_->decoderConfiguration()};
  track.items = metadata();
  track.lastSampleDuration = LastSampleDuration::untilSessionEnd;
  return track;
}

std::string EncodedVideoInput::encoderName() const {
  return encoderName_;
}

void EncodedVideoInput::begin(std::uint32_t trackId) {
  trackId_ = trackId;
  {
    std::lock_guard lock(mutex_);
    writing_ = true;
  }
  thread_ = std::thread([self = std::static_pointer_cast<EncodedVideoInput>(shared_from_this())] { self->run(); });
  refreshReadiness();
}

void EncodedVideoInput::refreshReadiness() {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = storeReadiness(readyLocked());
  }
  if (changed) announceFromPool();
}

bool EncodedVideoInput::readyLocked() const {
  // The writer's own status too: it tells its inputs that it stopped later, from the pool.
  return writing_ && !finishing_ && !stopping_ && pending_.empty() && core_->status() == AssetWriterStatus::writing;
}

bool EncodedVideoInput::append(const SampleBufferRef& sampleBuffer) {
  if (!sampleBuffer || !sampleBuffer->hasImageBuffer()) return false;
  const auto& format = sampleBuffer->formatDescription();
  if (!format || format->pixelFormat != kPixelFormatNV12VideoRange) return false;
  {
    std::lock_guard lock(mutex_);
    // While a picture waits for the encoder a frame is refused, not queued: the caller keeps
    // it (or drops it) where it can see the encoder falling behind.
    if (!readyLocked()) return false;
    // Frames go into the movie in their order; one that is not later than the last is refused.
    if (!sampleBuffer->presentationTime().isValid ||
        (lastQueued_.isValid && sampleBuffer->presentationTime() <= lastQueued_)) {
      return false;
    }
    lastQueued_ = sampleBuffer->presentationTime();
    pending_.push_back(sampleBuffer);
  }
  wake_.notify_one();
  refreshReadiness();
  return true;
}

void EncodedVideoInput::markAsFinished() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_one();
  refreshReadiness();
}

void EncodedVideoInput::finishAndWait() {
  markAsFinished();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return done_ || !thread_.joinable(); });
  lock.unlock();
  if (thread_.joinable()) thread_.join();
}

void EncodedVideoInput::halt() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  refreshReadiness();
}

void EncodedVideoInput::writerStopped() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.clear();
  }
  wake_.notify_one();
  refreshReadiness();
}

void EncodedVideoInput::run() {
  while (true) {
    SampleBufferRef sample;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || finishing_ || !pending_.empty(); });
      if (stopping_) break;
      if (pending_.empty()) {
        lock.unlock();
        try {
          std::vector<EncodedVideoPacket> packets;
          encoder_->finish(packets);
          writePackets(packets);
        } catch (const std::exception& error) {
          core_->fail(std::make_exception_ptr(AssetWriterError(AssetWriterError::Case::encoderFailed, error.what())));
        }
        break;
      }
      sample = std::move(pending_.front());
      pending_.pop_front();
    }
    // Taken: the next picture may wait while this one is encoded.
    refreshReadiness();
    try {
      encodeOne(sample);
    } catch (const std::exception& error) {
      core_->fail(std::make_exception_ptr(AssetWriterError(AssetWriterError::Case::encoderFailed, error.what())));
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  idle_.notify_all();
}

void EncodedVideoInput::encodeOne(const SampleBufferRef& sample) {
  std::vector<EncodedVideoPacket> packets;
  if (auto picture = sample->mapVideo()) {
    AVFrame& frame = square_->place(*picture);
    picture.reset();
    std::int64_t ticks = sample->presentationTime().convertScale(timescale_).value;
    // Two frames closer than a tick would share a time; the encoder needs them apart.
    if (lastKeyTicks_ && ticks <= lastTicks_) ticks = lastTicks_ + 1;
    lastTicks_ = ticks;
    const bool keyFrame = !lastKeyTicks_ || ticks - *lastKeyTicks_ >= keyFrameIntervalTicks_;
    if (keyFrame) lastKeyTicks_ = ticks;
    encoder_->encode(frame, ticks, keyFrame, packets);
  } else {
    core_->logger().error("A video sample at %{public}s could not be read; it is left out", sample->presentationTime());
  }
  writePackets(packets);
}

void EncodedVideoInput::writePackets(std::vector<EncodedVideoPacket>& packets) {
  for (auto& packet : packets) {
    const QuickTimeSampleInput input{packet.data, MediaTime(packet.pts, timescale_), MediaTime::invalid(),
                                     MediaTime::invalid(), packet.isKeyFrame};
    core_->appendSample(trackId_, input);
  }
}

}  // namespace rimlo::writer
