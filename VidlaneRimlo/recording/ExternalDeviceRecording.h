#pragma once
#include <memory>
#include <vector>

#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "VidlaneRimlo/catalog/DeviceFinish.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "foundation/threading/Future.h"
#include "media/asset/MovieAsset.h"
#include "media/composition/TrackComposition.h"
#include "media/composition/VideoComposition.h"
#include "media/core/MediaGeometry.h"
#include "media/core/MediaTimeRange.h"

namespace rimlo {

// A recorded movie read back: the device model and finish it was recorded with, its length, the
// size of its video, the asset and its tracks, and the stretches in which the device was held one
// way. Only movies the recorder wrote are accepted. An immutable value: any thread; copies share
// the asset.
class ExternalDeviceRecording {
 public:
  enum class DeviceOrientation { portrait, portraitUpsideDown, landscapeRight, landscapeLeft };
  enum class RotationAnimation { instant, clockwise, counterClockwise };

  // A stretch of the movie's time line in which the device was held one way; start and end are
  // video frame times. `rotationAnimation` is the turn that led into it.
  struct OrientationRange {
    VideoDimensions dimensions;  // of the captured screen picture
    DeviceOrientation deviceOrientation = DeviceOrientation::portrait;
    RotationAnimation rotationAnimation = RotationAnimation::instant;
    MediaTimeRange timeRange;
    friend bool operator==(const OrientationRange&, const OrientationRange&) = default;
  };

  // What the composition builder returns (the platform's fourth part, an audio mix, is never
  // made): the tracks laid out, how their frames are drawn, and the recording's natural size,
  // which the compositor is configured with.
  struct CompositionParts {
    TrackComposition trackComposition;
    VideoComposition videoComposition;
    MediaSize naturalSize;
  };

  // Reads `asset` as a recording on the asset's executor, step by step in this order, each
  // refusal logged once (logger "VidlaneRimlo/ExternalDeviceRecording", or the item and group
  // formats' own) before it is thrown: the properties (composable, then playable, then free of
  // protection), the movie's items (only the kit's keys; the marker; a catalogue model and a
  // finish), the video and audio tracks, the video's natural size, the timed-metadata tracks and
  // the orientation ranges. Fails with ExternalDeviceRecordingError(invalidAsset) or
  // ExternalDeviceRecorderError(invalidMetadata), both carrying "The recording can't be opened."
  // and a failure reason, or the asset's own QuickTimeReaderError (a file that cannot be read)
  // unchanged. Nothing partial remains. The task waits for the asset's loads, which run on the
  // same executor: it must run a task while another of its tasks waits (the pool, which grows, or
  // ImmediateExecutor), never a serial queue.
  static Future<ExternalDeviceRecording> load(std::shared_ptr<const MovieAsset> asset);

  // The tracks on one time line from 0 over the whole duration (the video track, then each audio
  // track), natural size `size`; a video composition of one frame every 1/30 s at render size
  // `size`, one instruction per orientation stretch and a tween at each animated turn, drawn by
  // `compositorFactory`'s compositors. Starts a validation of the composition against the asset
  // on the asset's executor, whose problems only reach the log; returns without waiting for it.
  // Throws ExternalDeviceRecordingCompositionError(cantCreateComposition) when the composition
  // refuses the video track, and a TrackCompositionError unchanged when a range cannot be
  // inserted. Any thread.
  CompositionParts makeComposition(const VideoCompositorFactory& compositorFactory, MediaSize size) const;

  const DeviceModel& deviceModel() const { return deviceModel_; }
  DeviceFinish deviceFinish() const { return deviceFinish_; }
  // Of the whole movie, not of its video track.
  const MediaTime& duration() const { return duration_; }
  // Of the video track, in pixels.
  MediaSize naturalSize() const { return naturalSize_; }
  const std::shared_ptr<const MovieAsset>& asset() const { return asset_; }
  // The movie's first video track.
  const MovieAssetTrack& videoTrack() const { return videoTrack_; }
  // Every audio track, in the movie's order; may be empty.
  const std::vector<MovieAssetTrack>& audioTracks() const { return audioTracks_; }
  // One per group of the orientation track inside the movie, in track order: never empty, not
  // sorted, not merged; a stretch may last no time at all.
  const std::vector<OrientationRange>& orientationRanges() const { return orientationRanges_; }

 private:
  ExternalDeviceRecording(DeviceModel deviceModel, DeviceFinish deviceFinish, MediaTime duration, MediaSize naturalSize,
                          std::shared_ptr<const MovieAsset> asset, MovieAssetTrack videoTrack,
                          std::vector<MovieAssetTrack> audioTracks, std::vector<OrientationRange> orientationRanges);
  // The steps of load(), on the calling thread.
  static ExternalDeviceRecording read(const std::shared_ptr<const MovieAsset>& asset);

  DeviceModel deviceModel_;
  DeviceFinish deviceFinish_;
  MediaTime duration_;
  MediaSize naturalSize_;
  std::shared_ptr<const MovieAsset> asset_;
  MovieAssetTrack videoTrack_;
  std::vector<MovieAssetTrack> audioTracks_;
  std::vector<OrientationRange> orientationRanges_;
};

std::string_view caseName(ExternalDeviceRecording::DeviceOrientation orientation);
std::string_view caseName(ExternalDeviceRecording::RotationAnimation animation);

}  // namespace rimlo
