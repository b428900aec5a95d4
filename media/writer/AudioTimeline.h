#pragma once
#include <cstddef>
#include <cstdint>

#include "media/core/MediaTime.h"

namespace rimlo {

// Keeps captured sound on the host clock: each buffer is placed at its own time on one
// continuous line of frames that starts at the first buffer. A gap of more than half a packet
// is filled with silence and an overlap of more than half a packet is trimmed from the buffer's
// start; smaller differences (the jitter of any capture) are let be, so the sound never drifts
// more than half a packet from the picture. A plain value: one thread at a time.
class AudioTimeline {
 public:
  struct Placement {
    std::int64_t silenceFrames = 0;  // to write before the buffer
    std::size_t skippedFrames = 0;   // of the buffer's first frames, not written
  };

  // `halfPacketFrames`: half of an encoder packet (512 for AAC).
  AudioTimeline(int sampleRate, std::int64_t halfPacketFrames);

  // Places a buffer of `frames` frames starting at `presentationTime` (valid).
  Placement place(MediaTime presentationTime, std::size_t frames);

  bool hasOrigin() const { return hasOrigin_; }
  // The host time of frame 0 in the sample rate's ticks.
  std::int64_t originTicks() const { return origin_; }
  // Frames on the line so far.
  std::int64_t position() const { return position_; }

 private:
  const int sampleRate_;
  const std::int64_t halfPacket_;
  bool hasOrigin_ = false;
  std::int64_t origin_ = 0;
  std::int64_t position_ = 0;
};

}  // namespace rimlo
