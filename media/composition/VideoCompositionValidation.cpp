/*
 * Checks a video composition against an asset's tracks and a time range, and answers true only
 * when no problem was found. The work runs as a task on the asset's executor, where the tracks are
 * loaded first and check() then walks the instructions once. Each problem goes to the delegate,
 * whose answer decides only whether checking goes on; the result is false either way.
 */
#include "media/composition/VideoCompositionValidation.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace rimlo {

namespace {

bool isPositive(const MediaSize& size) {
  return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

// Runs the checks; false as soon as the delegate answers false. `clean` turns false at the first
// problem found.
bool check(const VideoComposition& composition, const MovieAsset& asset, const std::set<std::uint32_t>& trackIDs,
           const MediaTimeRange& range, VideoCompositionValidationHandling& delegate, bool& clean) {
  const auto report = [&](bool goOn) {
    clean = false;
    return goOn;
  };
  if (!isPositive(composition.renderSize) &&
      !report(delegate.shouldContinueValidatingAfterFindingInvalidValueForKey(composition, "renderSize"))) {
    return false;
  }
  if ((!composition.frameDuration.isValid || composition.frameDuration <= MediaTime::zero()) &&
      !report(delegate.shouldContinueValidatingAfterFindingInvalidValueForKey(composition, "frameDuration"))) {
    return false;
  }
  MediaTime covered = range.start;  // everything of `range` before it has an instruction
  std::optional<MediaTime> previousEnd;
  for (const auto& instruction : composition.instructions) {
    const MediaTimeRange& own = instruction->timeRange;
    const bool invalid = !own.start.isValid || !own.end.isValid || own.end < own.start;
    if (invalid || (previousEnd && own.start < *previousEnd)) {
      if (!report(
              delegate.shouldContinueValidatingAfterFindingInvalidTimeRangeInInstruction(composition, *instruction)))
        return false;
      // An invalid range cannot be used in the comparisons below; an overlapping one can, so its
      // track IDs are still checked.
      if (invalid) continue;
    }
    // Only the part of a gap inside range counts: with range 0–10 s, covered at 8 s and an
    // instruction starting at 12 s, 8–10 s is reported.
    const MediaTime gapEnd = std::min(own.start, range.end);
    if (covered < gapEnd &&
        !report(delegate.shouldContinueValidatingAfterFindingEmptyTimeRange(composition, {covered, gapEnd}))) {
      return false;
    }
    for (std::uint32_t id : instruction->requiredSourceTrackIDs) {
      if (trackIDs.contains(id)) continue;
      if (!report(delegate.shouldContinueValidatingAfterFindingInvalidTrackIDInInstruction(composition, *instruction,
                                                                                           id, asset)))
        return false;
    }
    covered = std::max(covered, own.end);
    // Keeps the latest end, not the last one: after 0–10 s and 2–4 s, an instruction at 6 s is
    // still an overlap.
    previousEnd = std::max(previousEnd.value_or(own.end), own.end);
  }
  if (covered < range.end &&
      !report(delegate.shouldContinueValidatingAfterFindingEmptyTimeRange(composition, {covered, range.end}))) {
    return false;
  }
  return true;
}

}  // namespace

Future<bool> validateVideoComposition(VideoComposition videoComposition, std::shared_ptr<const MovieAsset> asset,
                                      MediaTimeRange timeRange,
                                      std::shared_ptr<VideoCompositionValidationHandling> delegate) {
  // asset is moved into the task below, so its executor must be fetched before that.
  Executor& executor = asset->executor();
  return runTask(executor, [composition = std::move(videoComposition), asset = std::move(asset), timeRange,
                            delegate = std::move(delegate)](std::stop_token) {
    const std::vector<MovieAssetTrack> tracks = asset->loadTracks().get();
    std::set<std::uint32_t> trackIDs;
    for (const auto& track : tracks) trackIDs.insert(track.trackID());
    bool clean = true;
    // The returned value is dropped: it tells whether the delegate stopped the checks, while clean
    // tells whether anything was found.
    check(composition, *asset, trackIDs, timeRange, *delegate, clean);
    return clean;
  });
}

}  // namespace rimlo
