/*
 * Builds a time line by appending: a track takes a new segment only at or after its own end, so
 * its segments stay sorted without overlap and end() need only look at the last. Refused input
 * throws or returns null before anything is changed. Empty time is kept apart from the tracks, as
 * one end time that duration() weighs against theirs.
 */
#include "media/composition/TrackComposition.h"

#include <algorithm>

namespace rimlo {

MediaTime CompositionTrack::end() const {
  return segments_.empty() ? MediaTime::zero() : segments_.back().compositionEnd();
}

void CompositionTrack::insertTimeRange(const MediaTimeRange& timeRange, const MovieAssetTrack& sourceTrack,
                                       MediaTime startTime) {
  if (!timeRange.start.isValid || !timeRange.end.isValid || timeRange.end < timeRange.start || !startTime.isValid) {
    throw TrackCompositionError(TrackCompositionError::Case::invalidTimeRange,
                                timeRange.logDescription() + " at " + startTime.logDescription());
  }
  if (sourceTrack.mediaType() != mediaType_) {
    throw TrackCompositionError(TrackCompositionError::Case::mediaTypeMismatch, sourceTrack.logDescription());
  }
  // Starting exactly at end() or leaving a gap is allowed: with end() at 4 s, 4 s and 6 s pass and
  // 3 s throws.
  if (startTime < end()) {
    throw TrackCompositionError(TrackCompositionError::Case::insertionInsideTrack,
                                startTime.logDescription() + " before " + end().logDescription());
  }
  // Tested last, so an empty range still throws for a wrong media type or an early start.
  if (timeRange.end == timeRange.start) return;
  segments_.push_back({sourceTrack, timeRange, startTime});
}

CompositionTrack* TrackComposition::addMutableTrack(QuickTimeMediaType mediaType, std::uint32_t preferredTrackID) {
  if (mediaType != QuickTimeMediaType::video && mediaType != QuickTimeMediaType::audio) return nullptr;
  std::uint32_t highest = 0;
  for (const auto& track : tracks_) {
    if (track.trackID() == preferredTrackID) return nullptr;
    highest = std::max(highest, track.trackID());
  }
  // A chosen ID is one above the highest, so gaps are not filled: with tracks 1 and 5 it is 6.
  const std::uint32_t id = preferredTrackID != kInvalidTrackID ? preferredTrackID : highest + 1;
  return &tracks_.emplace_back(id, mediaType);
}

std::vector<const CompositionTrack*> TrackComposition::tracks(QuickTimeMediaType mediaType) const {
  std::vector<const CompositionTrack*> result;
  for (const auto& track : tracks_) {
    if (track.mediaType() == mediaType) result.push_back(&track);
  }
  return result;
}

MediaTime TrackComposition::duration() const {
  MediaTime latest = MediaTime::zero();
  for (const auto& track : tracks_) latest = std::max(latest, track.end());
  return std::max(latest, emptyEnd_);
}

void TrackComposition::insertEmptyTimeRange(const MediaTimeRange& timeRange) {
  if (!timeRange.start.isValid || !timeRange.end.isValid || timeRange.end < timeRange.start ||
      timeRange.start != duration()) {
    throw TrackCompositionError(TrackCompositionError::Case::invalidTimeRange,
                                "empty time " + timeRange.logDescription() + " does not follow the time line");
  }
  // The range starts at duration() and does not end before it, so emptyEnd_ cannot move back.
  emptyEnd_ = timeRange.end;
}

}  // namespace rimlo
