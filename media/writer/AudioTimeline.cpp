#include "media/writer/AudioTimeline.h"

#include <algorithm>

namespace rimlo {

AudioTimeline::AudioTimeline(int sampleRate, std::int64_t halfPacketFrames)
    : sampleRate_(sampleRate), halfPacket_(halfPacketFrames) {}

AudioTimeline::Placement AudioTimeline::place(MediaTime presentationTime, std::size_t frames) {
  const std::int64_t at = presentationTime.convertScale(sampleRate_).value;
  Placement placement;
  if (!hasOrigin_) {
    hasOrigin_ = true;
    origin_ = at;
  } else {
    const std::int64_t difference = (at - origin_) - position_;
    if (difference > halfPacket_) {
      placement.silenceFrames = difference;
    } else if (difference < -halfPacket_) {
      placement.skippedFrames =
          static_cast<std::size_t>(std::min<std::int64_t>(-difference, static_cast<std::int64_t>(frames)));
    }
  }
  position_ += placement.silenceFrames + static_cast<std::int64_t>(frames - placement.skippedFrames);
  return placement;
}

}  // namespace rimlo
