#include "media/writer/AssetWriterError.h"
#include "media/writer/QuickTimeInputs.h"

namespace rimlo::writer {

namespace {

constexpr int kDefaultSampleRate = 48000;
constexpr int kDefaultChannels = 2;

AudioSampleEntry entryFor(const AacEncoder& encoder) {
  AudioSampleEntry entry;
  entry.channelCount = static_cast<std::uint16_t>(encoder.channels());
  entry.sampleRate = static_cast<std::uint32_t>(encoder.sampleRate());
  entry.audioSpecificConfig = encoder.audioSpecificConfig();
  entry.averageBitRate = static_cast<std::uint32_t>(encoder.bitRate());
  return entry;
}

}  // namespace

EncodedAudioInput::EncodedAudioInput(AssetWriterInputSettings settings, std::shared_ptr<WriterCore> core)
    : QuickTimeInput(std::move(settings), std::move(core)) {}

QuickTimeTrackDescription EncodedAudioInput::open() {
  const AudioOutputSettings& audio = *settings().audio;
  const int rate = audio.sampleRate.value_or(kDefaultSampleRate);
  const int channels = audio.channels.value_or(kDefaultChannels);
  std::lock_guard lock(mutex_);
  // Opened at once, so the track is valid even when no sound ever comes; a source of another
  // format opens it again at its first sample.
  encoder_ = std::make_unique<AacEncoder>(rate, channels, audio.bitRate(channels));
  QuickTimeTrackDescription track;
  track.mediaType = QuickTimeMediaType::audio;
  track.timescale = rate;
  track.sampleEntry = entryFor(*encoder_);
  track.encoderDelay = encoder_->encoderDelay();
  track.items = metadata();
  track.lastSampleDuration = LastSampleDuration::own;
  return track;
}

std::string EncodedAudioInput::encoderName() const {
  return "aac";
}

void EncodedAudioInput::begin(std::uint32_t trackId) {
  {
    std::lock_guard lock(mutex_);
    trackId_ = trackId;
    writing_ = true;
  }
  updateReadiness(true);
}

bool EncodedAudioInput::useFormat(int sampleRate, int channels) {
  if (encoder_ && encoder_->sampleRate() == sampleRate && encoder_->channels() == channels) return true;
  const AudioOutputSettings& audio = *settings().audio;
  if ((audio.sampleRate && *audio.sampleRate != sampleRate) || (audio.channels && *audio.channels != channels) ||
      hasPackets_) {
    core_->logger().error("Sound of %d channels at %d Hz does not fit the track; it is left out", channels, sampleRate);
    return false;
  }
  auto encoder = std::make_unique<AacEncoder>(sampleRate, channels, audio.bitRate(channels));
  if (!core_->setTrackFormat(trackId_, entryFor(*encoder), sampleRate, encoder->encoderDelay())) return false;
  encoder_ = std::move(encoder);
  timeline_.reset();
  return true;
}

bool EncodedAudioInput::append(const SampleBufferRef& sampleBuffer) {
  if (!sampleBuffer) return false;
  const auto audio = sampleBuffer->mapAudio();
  if (!audio || !sampleBuffer->presentationTime().isValid) return false;
  std::lock_guard lock(mutex_);
  if (!writing_ || finished_) return false;
  try {
    if (!useFormat(audio->sampleRate(), audio->channels())) return false;
    if (!timeline_) timeline_.emplace(encoder_->sampleRate(), 512);
    const auto placement = timeline_->place(sampleBuffer->presentationTime(), audio->frameCount());
    std::vector<AacEncoder::Packet> packets;
    if (placement.silenceFrames > 0) encoder_->encodeSilence(placement.silenceFrames, packets);
    encoder_->encode(audio->samples() + placement.skippedFrames * static_cast<std::size_t>(audio->channels()),
                     audio->frameCount() - placement.skippedFrames, packets);
    writePackets(packets);
  } catch (const EncoderError& error) {
    core_->fail(std::make_exception_ptr(AssetWriterError(AssetWriterError::Case::encoderFailed, error.what())));
    return false;
  }
  return true;
}

void EncodedAudioInput::writePackets(std::vector<AacEncoder::Packet>& packets) {
  const std::int32_t rate = encoder_->sampleRate();
  for (auto& packet : packets) {
    const std::int64_t origin = timeline_ ? timeline_->originTicks() : 0;
    const QuickTimeSampleInput input{packet.data, MediaTime(origin + packet.pts, rate), MediaTime::invalid(),
                                     MediaTime(packet.duration, rate), true};
    if (core_->appendSample(trackId_, input)) hasPackets_ = true;
  }
}

void EncodedAudioInput::markAsFinished() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    // Nothing was ever heard: the track stays empty rather than holding a packet of silence.
    if (writing_ && encoder_ && timeline_) {
      try {
        std::vector<AacEncoder::Packet> packets;
        encoder_->finish(packets);
        writePackets(packets);
      } catch (const EncoderError& error) {
        core_->fail(std::make_exception_ptr(AssetWriterError(AssetWriterError::Case::encoderFailed, error.what())));
      }
    }
  }
  updateReadiness(false);
}

void EncodedAudioInput::finishAndWait() {
  markAsFinished();
}

void EncodedAudioInput::halt() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  updateReadiness(false);
}

void EncodedAudioInput::writerStopped() {
  halt();
}

}  // namespace rimlo::writer
