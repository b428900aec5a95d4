#pragma once
#include <span>
#include <vector>

#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"
#include "media/asset/MovieAsset.h"

// How a recording's orientation track becomes its orientation ranges: the stretches between the
// groups, moved onto the video's frame times. Stateless: any thread.
namespace rimlo::recording {

// `time` moved onto a frame of `frameTimes` (ascending, at least one): the first frame for a time
// before it, else the latest frame not later than `time`. An invalid time counts as later than
// every frame, so it gives the last.
MediaTime snapToFrameTime(MediaTime time, std::span<const MediaTime> frameTimes);

// The ranges of the orientation track among `metadataTracks` (the first whose own items hold the
// value "ExternalDevice.OrientationMetadata"; every item of the tracks searched must carry one of
// the kit's keys), one per group inside the movie, in track order, each from its group's snapped
// start to its snapped end, over the frame times of `videoTrack` sorted ascending. Each failure is
// logged once and thrown as ExternalDeviceRecordingError(invalidAsset) or
// ExternalDeviceRecorderError(invalidMetadata), both with "The recording can't be opened." and a
// failure reason. An orientation group of a width or height of 0 or less is refused with
// invalidMetadata: the recorder writes that only as its closing group, after the movie's end.
std::vector<ExternalDeviceRecording::OrientationRange> readOrientationRanges(
    const MovieAssetTrack& videoTrack, const std::vector<MovieAssetTrack>& metadataTracks);

}  // namespace rimlo::recording
