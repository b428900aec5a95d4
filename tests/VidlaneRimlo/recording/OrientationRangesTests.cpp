// Orientation ranges: group boundaries moved onto video frame times, one range per group of the
// first orientation track, in track order, never sorted or merged.
#include <gtest/gtest.h>

#include "VidlaneRimlo/recording/MetadataItem.h"
#include "VidlaneRimlo/recording/OrientationMetadata.h"
#include "VidlaneRimlo/recording/OrientationRanges.h"
#include "tests/support/MovieAssetTestSupport.h"

namespace rimlo {
namespace {

using Orientation = ExternalDeviceRecording::DeviceOrientation;
using Animation = ExternalDeviceRecording::RotationAnimation;
using Range = ExternalDeviceRecording::OrientationRange;

TEST(OrientationRanges, SnapsTimesOntoFrames) {
  // Frames at 1/60, 2/60, 3/60 and 4/60 s.
  const std::vector<MediaTime> frames{MediaTime(1, 60), MediaTime(2, 60), MediaTime(3, 60), MediaTime(4, 60)};
  struct Row {
    const char* name;
    MediaTime time;
    MediaTime snapped;
  };
  const Row rows[] = {
      {"between two frames: the earlier", MediaTime(3, 120), MediaTime(1, 60)},
      {"on a frame: that frame", MediaTime(2, 60), MediaTime(2, 60)},
      {"on a frame, in another timescale", MediaTime(3000, 60000), MediaTime(3, 60)},
      {"just before a frame", MediaTime(2999, 60000), MediaTime(2, 60)},
      {"before the first frame: the first", MediaTime(0, 1), MediaTime(1, 60)},
      {"after the last frame: the last", MediaTime(10, 1), MediaTime(4, 60)},
      {"invalid: the last", MediaTime::invalid(), MediaTime(4, 60)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MediaTime snapped = recording::snapToFrameTime(row.time, frames);
    EXPECT_EQ(snapped, row.snapped);
    EXPECT_EQ(snapped.timescale, 60);  // a frame's own time, not a conversion of it
  }
  EXPECT_EQ(recording::snapToFrameTime(MediaTime(5, 1), std::vector<MediaTime>{MediaTime(7, 60)}), MediaTime(7, 60));
}

TimedMetadataGroup group(VideoDimensions size, CaptureDeviceOrientation orientation, CaptureRotationDirection direction,
                         std::int64_t ticks) {
  return OrientationMetadata(CaptureOrientation{size, orientation, direction, MediaTime(ticks, 60000)})
      .avTimedMetadataGroup;
}

MediaTimeRange ticks(std::int64_t start, std::int64_t end) {
  return {MediaTime(start, 60000), MediaTime(end, 60000)};
}

constexpr VideoDimensions kTall{1170, 2532};
constexpr VideoDimensions kWide{2532, 1170};
using CO = CaptureDeviceOrientation;
using CR = CaptureRotationDirection;

TEST(OrientationRanges, ReadsTheFirstOrientationTrackOntoFrameTimes) {
  BackgroundPool pool(1, 4);
  const auto tag = MetadataItem(MetadataItem::Key::trackType, "ExternalDevice.OrientationMetadata").avMetadataItem;
  struct Row {
    const char* name;
    std::vector<test::HandMadeFrame> frames;
    std::vector<TimedMetadataGroup> groups;
    std::int64_t sessionTicks;
    std::vector<test::HandMadeTrack> moreTracks;
    std::vector<Range> ranges;
  };
  // Frames every 1/60 s from 1/60 s: the first group starts before the first frame, the last
  // ends after the last one.
  const auto frames = test::evenFrames(1000, 1000, 10000);
  const Row rows[] = {
      {"boundaries between the same two frames give a range of no length, kept",
       frames,
       {group(kTall, CO::portrait, CR::instant, 0), group(kWide, CO::landscapeLeft, CR::clockwise, 2200),
        group(kTall, CO::portrait, CR::counterClockwise, 2800)},
       10000,
       {},
       {{kTall, Orientation::portrait, Animation::instant, ticks(1000, 2000)},
        {kWide, Orientation::landscapeLeft, Animation::clockwise, ticks(2000, 2000)},
        {kTall, Orientation::portrait, Animation::counterClockwise, ticks(2000, 9000)}}},
      {"neighbours in the same orientation stay two ranges, adjoining on one frame",
       frames,
       {group(kTall, CO::portrait, CR::instant, 1000), group(kTall, CO::portrait, CR::instant, 4500)},
       10000,
       {},
       {{kTall, Orientation::portrait, Animation::instant, ticks(1000, 4000)},
        {kTall, Orientation::portrait, Animation::instant, ticks(4000, 9000)}}},
      {"frames stored out of presentation order still give ascending frame times",
       // (presentation, decode): a frame shown later decoded before two shown before it.
       {{1000, 0}, {4000, 1000}, {2000, 2000}, {3000, 3000}, {7000, 4000}, {5000, 5000}, {6000, 6000}},
       {group(kTall, CO::portrait, CR::instant, 0), group(kWide, CO::landscapeRight, CR::clockwise, 2500)},
       8000,
       {},
       {{kTall, Orientation::portrait, Animation::instant, ticks(1000, 2000)},
        {kWide, Orientation::landscapeRight, Animation::clockwise, ticks(2000, 7000)}}},
      {"upside down after a counter-clockwise turn",
       frames,
       {group(kTall, CO::portraitUpsideDown, CR::counterClockwise, 0)},
       10000,
       {},
       {{kTall, Orientation::portraitUpsideDown, Animation::counterClockwise, ticks(1000, 9000)}}},
      {"a second track tagged for orientations is not read",
       frames,
       {group(kTall, CO::portrait, CR::instant, 0)},
       10000,
       {{{tag}, {group(kWide, CO::landscapeRight, CR::clockwise, 0)}}},
       {{kTall, Orientation::portrait, Animation::instant, ticks(1000, 9000)}}},
      {"the closing group after the movie's end gives no range: landscape stays landscape",
       frames,
       {group(kWide, CO::landscapeLeft, CR::instant, 0), group({0, 0}, CO::portrait, CR::instant, 10000 + 3600000)},
       10000,
       {},
       {{kWide, Orientation::landscapeLeft, Animation::instant, ticks(1000, 9000)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto asset = test::handMadeMovie(row.frames, row.groups, row.sessionTicks, row.moreTracks).asset(pool);
    const auto video = asset->loadTracks(QuickTimeMediaType::video).get();
    const auto metadata = asset->loadTracks(QuickTimeMediaType::timedMetadata).get();
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(recording::readOrientationRanges(video[0], metadata), row.ranges);
  }
}

}  // namespace
}  // namespace rimlo
