#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "VidlaneRimlo/catalog/DeviceFinish.h"
#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "media/core/MediaTime.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace rimlo::test {

// What a recorder-shaped movie is written from. Times are host times.
struct RecordedMovieFixtureOptions {
  VideoDimensions captured{64, 128};  // the encoded picture is square: 128 by 128
  int framesPerSecond = 30;
  MediaTime sessionStart = MediaTime(100, 1);
  MediaTime sessionEnd = MediaTime(102, 1);
  MediaTime audioStart = MediaTime(100, 1);
  std::optional<MediaTime> videoStart;  // the first frame; none: the session's start
  bool withAudio = true;
  // Groups in the order appended; none given: one portrait orientation and "recentSamples" at
  // the session's start.
  std::vector<CaptureOrientation> orientations;
  std::vector<CaptureSampleTimingChange> sampleTimings;
  std::string modelIdentifier = "iPhone15,2";
  DeviceFinish finish = DeviceFinish::white;

  // For movies the recorder would not write, in tests of what reads recordings back.
  // The tracks, in this order, with the ids 1, 2, ... they get; a kind listed twice carries the
  // same samples or groups twice, a kind left out none. A `cdsc` to a missing video is dropped.
  std::vector<RecordedMovieLayout::Track> tracks{RecordedMovieLayout::kTracks.begin(),
                                                 RecordedMovieLayout::kTracks.end()};
  // Changes the description of the track at `index` of `tracks` (its items, its sample entry).
  std::function<void(std::size_t index, QuickTimeTrackDescription&)> editTrack;
  // The movie's items in place of the marker, the model and the finish.
  std::optional<std::vector<MediaMetadataItem>> movieItems;
  bool withVideoFrames = true;  // false: the video track holds no sample
  // Paints frame `n` (YUV 4:2:0, square, writable) in place of the moving gradient.
  std::function<void(int n, AVFrame& frame)> paintFrame;
  bool withOrientationGroups = true;  // false: the orientation track holds only its closing group
};

struct RecordedMovieFixtureResult {
  int videoFrames = 0;
  int audioPackets = 0;
};

// Writes a movie laid out as the recorder lays it out (four tracks with their items, the movie's
// marker, model and finish, the groups and the closing groups 60 s after the end) from synthetic
// input: video frames from `videoStart` to the session's end encoded with libx265 (low-latency
// preset, no B-frames), a 440 Hz tone from `audioStart` to the end encoded as AAC. Fails the
// calling test (and returns what it managed) when an encoder is missing or the writer fails.
RecordedMovieFixtureResult writeRecordedMovieFixture(const std::filesystem::path& path,
                                                     const RecordedMovieFixtureOptions& options = {});

}  // namespace rimlo::test
