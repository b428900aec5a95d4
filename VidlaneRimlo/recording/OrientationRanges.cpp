#include "VidlaneRimlo/recording/OrientationRanges.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "VidlaneRimlo/recording/ExternalDeviceRecordingLog.h"
#include "VidlaneRimlo/recording/OrientationMetadata.h"
#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "VidlaneRimlo/recording/RecordingRefusal.h"
#include "VidlaneRimlo/recording/TimedMetadataGroupsLog.h"

namespace rimlo::recording {

namespace {

using Range = ExternalDeviceRecording::OrientationRange;

ExternalDeviceRecording::DeviceOrientation converted(CaptureDeviceOrientation orientation) {
  using To = ExternalDeviceRecording::DeviceOrientation;
  switch (orientation) {
    case CaptureDeviceOrientation::portrait:
      return To::portrait;
    case CaptureDeviceOrientation::portraitUpsideDown:
      return To::portraitUpsideDown;
    case CaptureDeviceOrientation::landscapeRight:
      return To::landscapeRight;
    case CaptureDeviceOrientation::landscapeLeft:
      return To::landscapeLeft;
  }
  return To::portrait;
}

ExternalDeviceRecording::RotationAnimation converted(CaptureRotationDirection direction) {
  using To = ExternalDeviceRecording::RotationAnimation;
  switch (direction) {
    case CaptureRotationDirection::instant:
      return To::instant;
    case CaptureRotationDirection::clockwise:
      return To::clockwise;
    case CaptureRotationDirection::counterClockwise:
      return To::counterClockwise;
  }
  return To::instant;
}

std::string describe(const std::vector<MovieAssetTrack>& tracks) {
  std::string text = "[";
  for (std::size_t i = 0; i < tracks.size(); ++i) text += (i > 0 ? ", " : "") + tracks[i].logDescription();
  return text + "]";
}

// The first track tagged as the orientation track; every item of the tracks before it, and its
// own, must carry one of the kit's keys.
const MovieAssetTrack* findOrientationTrack(const std::vector<MovieAssetTrack>& metadataTracks) {
  const std::string_view tag = RecordedMovieLayout::trackType(RecordedMovieLayout::Track::orientationMetadata);
  for (const auto& track : metadataTracks) {
    bool tagged = false;
    for (const auto& item : track.metadata()) {
      const MetadataItem recognised = recogniseItem(item, "Timed-metadata track " + std::to_string(track.trackID()));
      tagged = tagged || recognised.avMetadataItem.stringValue() == tag;
    }
    if (tagged) return &track;
  }
  return nullptr;
}

std::string secondsText(const MediaTime& time) {
  std::ostringstream text;
  text << time.seconds() << " s";
  return text.str();
}

OrientationMetadata parse(const TimedMetadataGroup& group) {
  std::optional<OrientationMetadata> parsed;
  try {
    parsed.emplace(group);
  } catch (const ExternalDeviceRecorderError&) {
    refuseMetadata("The orientation at " + secondsText(group.timeRange.start) + " cannot be read from its metadata");
  }
  const VideoDimensions& size = parsed->orientation.dimensions;
  if (size.width <= 0 || size.height <= 0) {
    // A picture without area would make every scale of the composition infinite. The recorder
    // writes one only as its closing group, after the movie's end, where no reader sees it.
    timedMetadataGroupsLogger().error(
        "Unable to construct ExternalDeviceCapture.Orientation from metadata. avTimedMetadataGroup: %{public}@", group);
    refuseMetadata("The orientation at " + secondsText(group.timeRange.start) + " has a size of " +
                   std::to_string(size.width) + " by " + std::to_string(size.height) + " pixels");
  }
  return *parsed;
}

}  // namespace

MediaTime snapToFrameTime(MediaTime time, std::span<const MediaTime> frameTimes) {
  if (!time.isValid) return frameTimes.back();
  if (time < frameTimes.front()) return frameTimes.front();
  const auto later = std::upper_bound(frameTimes.begin(), frameTimes.end(), time);
  return *(later - 1);
}

std::vector<Range> readOrientationRanges(const MovieAssetTrack& videoTrack,
                                         const std::vector<MovieAssetTrack>& metadataTracks) {
  const Logger& log = externalDeviceRecordingLogger();
  const MovieAssetTrack* orientationTrack = findOrientationTrack(metadataTracks);
  if (orientationTrack == nullptr) {
    log.error("Missing orientations in metadata. metadataTracks:%{public}s", describe(metadataTracks));
    refuseAsset("Missing orientations in metadata: no timed-metadata track is the orientation track");
  }
  if (!orientationTrack->carriesTimedMetadataGroups()) {
    log.error("Cannot add reader track output for orientations.");
    refuseAsset("Cannot add reader track output for orientations: its samples are not timed-metadata groups");
  }

  std::vector<MediaTime> frameTimes = videoTrack.samplePresentationTimes();
  std::sort(frameTimes.begin(), frameTimes.end());

  std::vector<Range> ranges;
  for (const auto& group : orientationTrack->timedMetadataGroups()) {
    const OrientationMetadata parsed = parse(group);
    if (frameTimes.empty()) {
      log.error("Cannot snap timeRange to frames. timeRange:%{public}s", group.timeRange);
      refuseAsset("Cannot snap timeRange to frames: the video track has no frames");
    }
    const MediaTimeRange snapped{snapToFrameTime(group.timeRange.start, frameTimes),
                                 snapToFrameTime(group.timeRange.end, frameTimes)};
    ranges.push_back({parsed.orientation.dimensions, converted(parsed.orientation.deviceOrientation),
                      converted(parsed.orientation.lastRotationDirection), snapped});
  }
  if (ranges.empty()) {
    log.error("Orientation metadata track has 0 entries. orientationsTrack:%{public}s", *orientationTrack);
    refuseAsset("Orientation metadata track has 0 entries inside the movie");
  }
  return ranges;
}

}  // namespace rimlo::recording
