#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "media/asset/MovieAsset.h"
#include "media/composition/TrackCompositionError.h"
#include "media/core/MediaGeometry.h"
#include "media/core/MediaTimeRange.h"

namespace rimlo {

// A stretch of a source track placed on a composition track: `sourceRange` of `sourceTrack` (on
// its movie's time line) shown from `compositionStart`.
struct CompositionTrackSegment {
  MovieAssetTrack sourceTrack;
  MediaTimeRange sourceRange;
  MediaTime compositionStart;

  MediaTime compositionEnd() const { return compositionStart + sourceRange.duration(); }
};

// One track of a track composition: its own track ID, its media type and its segments in time
// order. Built by one thread; afterwards a plain value.
class CompositionTrack {
 public:
  CompositionTrack(std::uint32_t trackID, QuickTimeMediaType mediaType) : trackID_(trackID), mediaType_(mediaType) {}

  std::uint32_t trackID() const { return trackID_; }
  QuickTimeMediaType mediaType() const { return mediaType_; }
  const std::vector<CompositionTrackSegment>& segments() const { return segments_; }
  // The end of the last segment; zero when there is none.
  MediaTime end() const;

  // Places `timeRange` of `sourceTrack` at `startTime`, which lies at or after end() (the time in
  // between stays empty). Throws TrackCompositionError: invalidTimeRange (an invalid start or end,
  // an end before the start, an invalid `startTime`), mediaTypeMismatch, insertionInsideTrack. An
  // empty range inserts nothing.
  void insertTimeRange(const MediaTimeRange& timeRange, const MovieAssetTrack& sourceTrack, MediaTime startTime);

 private:
  std::uint32_t trackID_;
  QuickTimeMediaType mediaType_;
  std::vector<CompositionTrackSegment> segments_;
};

// The tracks of a composition laid out on one time line (the platform's mutable composition), with
// the size its pictures are drawn at. Built by one thread; afterwards a plain value, copied freely.
class TrackComposition {
 public:
  static constexpr std::uint32_t kInvalidTrackID = 0;

  MediaSize naturalSize;

  // Adds an empty video or audio track with `preferredTrackID`, or with the next free ID for
  // kInvalidTrackID; returns it (valid until the composition is copied or moved), or null for an
  // ID already used or another media type.
  CompositionTrack* addMutableTrack(QuickTimeMediaType mediaType, std::uint32_t preferredTrackID = kInvalidTrackID);

  const std::deque<CompositionTrack>& tracks() const { return tracks_; }
  std::vector<const CompositionTrack*> tracks(QuickTimeMediaType mediaType) const;
  // The end of the latest segment of any track, or of the empty time appended, if later.
  MediaTime duration() const;
  // Appends empty time to the time line: `timeRange` starts at duration(); the tracks stay as they
  // are. Throws TrackCompositionError(invalidTimeRange) for an invalid range, an end before the
  // start or a start elsewhere. An empty range changes nothing.
  void insertEmptyTimeRange(const MediaTimeRange& timeRange);

 private:
  std::deque<CompositionTrack> tracks_;  // a deque, so a track handed out stays where it is
  MediaTime emptyEnd_ = MediaTime::zero();
};

}  // namespace rimlo
