#pragma once
#include <cstdint>
#include <vector>

#include "foundation/Bytes.h"
#include "media/codec/EncoderError.h"
#include "media/core/FfmpegHandles.h"

namespace rimlo {

// Encodes interleaved signed 16-bit PCM to AAC with FFmpeg's own encoder, one packet per 1024
// frames. Packet times count frames from the first one given, less the encoder's priming
// (encoderDelay()), as an edit list expects them. One thread at a time.
class AacEncoder {
 public:
  struct Packet {
    Bytes data;
    std::int64_t pts = 0;       // in frames (the sample rate's ticks)
    std::int64_t duration = 0;  // in frames
  };

  // Throws EncoderError when FFmpeg has no AAC encoder or refuses the format.
  AacEncoder(int sampleRate, int channels, int bitRate);

  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  int bitRate() const { return bitRate_; }
  // The encoder's global header, the track's AudioSpecificConfig.
  const Bytes& audioSpecificConfig() const { return configuration_; }
  // Frames of priming at the start of the stream.
  std::int64_t encoderDelay() const { return delay_; }
  // Frames given so far (silence included).
  std::int64_t framesConsumed() const { return consumed_; }

  // Adds `frames` frames of `channels()` interleaved samples; appends the packets completed.
  void encode(const std::int16_t* interleaved, std::size_t frames, std::vector<Packet>& out);
  // Adds `frames` frames of silence.
  void encodeSilence(std::int64_t frames, std::vector<Packet>& out);
  // Encodes what is left (the last packet padded with silence) and drains the encoder.
  void finish(std::vector<Packet>& out);

 private:
  // Takes up to `frames` frames into the pending picture; null `interleaved` is silence.
  std::size_t take(const std::int16_t* interleaved, std::size_t frames);
  void sendPending(std::vector<Packet>& out);
  void receive(std::vector<Packet>& out);

  const int sampleRate_;
  const int channels_;
  const int bitRate_;
  OwnedCodecContext context_;
  OwnedFrame frame_;
  OwnedPacket packet_;
  Bytes configuration_;
  std::int64_t delay_ = 0;
  int frameSize_ = 1024;
  int filled_ = 0;  // frames in frame_ so far
  std::int64_t consumed_ = 0;
  std::int64_t nextPts_ = 0;  // of the pending picture
};

}  // namespace rimlo
