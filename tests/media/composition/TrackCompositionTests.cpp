// Laying source tracks out on a composition's time line: what an insertion takes and refuses, and
// which tracks a composition can add.
#include <gtest/gtest.h>

#include "media/composition/TrackComposition.h"
#include "tests/support/MovieAssetTestSupport.h"

namespace rimlo {
namespace {

MediaTime s(std::int64_t seconds) {
  return MediaTime(seconds, 1);
}

TEST(TrackComposition, InsertsRangesAtOrAfterTheTracksEnd) {
  BackgroundPool pool(1, 4);
  const auto asset = test::handMadeMovie(test::evenFrames(0, 2000, 240000), {}, 240000).asset(pool);
  const MovieAssetTrack video = asset->loadTracks(QuickTimeMediaType::video).get().at(0);
  const MovieAssetTrack audio = asset->loadTracks(QuickTimeMediaType::audio).get().at(0);
  using Error = TrackCompositionError::Case;
  struct Insertion {
    MediaTimeRange range;
    const MovieAssetTrack* source;
    MediaTime at;
    std::optional<Error> refusal;
  };
  struct Row {
    const char* name;
    std::vector<Insertion> insertions;
    MediaTime end;  // of the track afterwards
  };
  const Row rows[] = {
      {"one range at zero", {{{s(0), s(4)}, &video, s(0), {}}}, s(4)},
      {"a second range after a gap", {{{s(0), s(1)}, &video, s(0), {}}, {{s(2), s(3)}, &video, s(2), {}}}, s(3)},
      {"a range of no length adds nothing", {{{s(1), s(1)}, &video, s(5), {}}}, s(0)},
      {"an invalid end", {{{s(0), MediaTime::invalid()}, &video, s(0), Error::invalidTimeRange}}, s(0)},
      {"an end before the start", {{{s(2), s(1)}, &video, s(0), Error::invalidTimeRange}}, s(0)},
      {"an invalid place", {{{s(0), s(1)}, &video, MediaTime::invalid(), Error::invalidTimeRange}}, s(0)},
      {"sound on a video track", {{{s(0), s(1)}, &audio, s(0), Error::mediaTypeMismatch}}, s(0)},
      {"inside what the track holds",
       {{{s(0), s(2)}, &video, s(0), {}}, {{s(0), s(1)}, &video, s(1), Error::insertionInsideTrack}},
       s(2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TrackComposition composition;
    CompositionTrack* track = composition.addMutableTrack(QuickTimeMediaType::video);
    ASSERT_NE(track, nullptr);
    for (const auto& insertion : row.insertions) {
      try {
        track->insertTimeRange(insertion.range, *insertion.source, insertion.at);
        EXPECT_FALSE(insertion.refusal) << "inserted";
      } catch (const TrackCompositionError& error) {
        EXPECT_EQ(std::optional(error.errorCase()), insertion.refusal) << error.what();
      }
    }
    EXPECT_EQ(track->end(), row.end);
    EXPECT_EQ(composition.duration(), row.end);
  }
}

TEST(TrackComposition, AddsVideoAndAudioTracksUnderFreeIDs) {
  TrackComposition composition;
  EXPECT_EQ(composition.addMutableTrack(QuickTimeMediaType::video)->trackID(), 1u);
  EXPECT_EQ(composition.addMutableTrack(QuickTimeMediaType::audio, 5)->trackID(), 5u);
  EXPECT_EQ(composition.addMutableTrack(QuickTimeMediaType::audio)->trackID(), 6u);
  EXPECT_EQ(composition.addMutableTrack(QuickTimeMediaType::video, 5), nullptr);
  EXPECT_EQ(composition.addMutableTrack(QuickTimeMediaType::timedMetadata), nullptr);
  EXPECT_EQ(composition.tracks(QuickTimeMediaType::audio).size(), 2u);
  EXPECT_EQ(composition.tracks().size(), 3u);
}

}  // namespace
}  // namespace rimlo
