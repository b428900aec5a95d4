// Sound placed on the host clock: jitter let be, gaps filled with silence, overlaps trimmed.
#include <gtest/gtest.h>

#include "media/writer/AudioTimeline.h"

namespace rimlo {
namespace {

TEST(AudioTimeline, FillsGapsAndTrimsOverlapsOfMoreThanHalfAPacket) {
  struct Buffer {
    std::int64_t at;  // 48 kHz ticks
    std::size_t frames;
    std::int64_t silence;
    std::size_t skipped;
  };
  struct Row {
    const char* name;
    std::vector<Buffer> buffers;
    std::int64_t position;  // frames on the line afterwards
  };
  const Row rows[] = {
      {"buffers back to back", {{48000, 480, 0, 0}, {48480, 480, 0, 0}, {48960, 480, 0, 0}}, 1440},
      {"jitter within half a packet is let be", {{48000, 480, 0, 0}, {48480 + 512, 480, 0, 0}}, 960},
      {"a gap of more than half a packet is filled", {{48000, 480, 0, 0}, {48480 + 513, 480, 513, 0}}, 1473},
      {"a capture pause of a second", {{48000, 480, 0, 0}, {96480, 480, 48000, 0}}, 48960},
      {"an overlap of more than half a packet is trimmed",
       {{48000, 1024, 0, 0}, {48000 + 1024 - 600, 1024, 0, 600}},
       1448},
      {"a buffer wholly behind the line is dropped", {{48000, 2048, 0, 0}, {48000, 480, 0, 480}}, 2048},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AudioTimeline timeline(48000, 512);
    for (const auto& buffer : row.buffers) {
      const auto placement = timeline.place(MediaTime(buffer.at, 48000), buffer.frames);
      EXPECT_EQ(placement.silenceFrames, buffer.silence) << buffer.at;
      EXPECT_EQ(placement.skippedFrames, buffer.skipped) << buffer.at;
    }
    EXPECT_EQ(timeline.originTicks(), row.buffers.front().at);
    EXPECT_EQ(timeline.position(), row.position);
  }
}

TEST(AudioTimeline, PlacesTimesOfOtherScalesInItsOwnRate) {
  AudioTimeline timeline(44100, 512);
  timeline.place(MediaTime(10, 1), 441);
  // 10.01 s in nanoseconds: right after the first buffer.
  const auto next = timeline.place(MediaTime(10'010'000'000, 1'000'000'000), 441);
  EXPECT_EQ(next.silenceFrames, 0);
  EXPECT_EQ(next.skippedFrames, 0u);
  EXPECT_EQ(timeline.originTicks(), 441000);
}

}  // namespace
}  // namespace rimlo
