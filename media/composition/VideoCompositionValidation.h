#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/threading/Future.h"
#include "media/asset/MovieAsset.h"
#include "media/composition/VideoComposition.h"

namespace rimlo {

// Told of each problem a validation finds; each answer says whether the validation goes on.
// Called on the validation's thread, one call at a time.
class VideoCompositionValidationHandling {
 public:
  virtual ~VideoCompositionValidationHandling() = default;

  // A part of the range that no instruction covers.
  virtual bool shouldContinueValidatingAfterFindingEmptyTimeRange(const VideoComposition& videoComposition,
                                                                  const MediaTimeRange& timeRange) = 0;
  // An instruction whose range is invalid (an invalid start or end, an end before its start) or
  // begins before the previous instruction ends.
  virtual bool shouldContinueValidatingAfterFindingInvalidTimeRangeInInstruction(
      const VideoComposition& videoComposition, const VideoCompositionInstruction& instruction) = 0;
  // A value of the composition that cannot be drawn with: "renderSize" or "frameDuration" not
  // positive.
  virtual bool shouldContinueValidatingAfterFindingInvalidValueForKey(const VideoComposition& videoComposition,
                                                                      std::string_view key) = 0;
  // An instruction that requires a source track `trackID` the asset does not have.
  virtual bool shouldContinueValidatingAfterFindingInvalidTrackIDInInstruction(
      const VideoComposition& videoComposition, const VideoCompositionInstruction& instruction, std::uint32_t trackID,
      const MovieAsset& asset) = 0;
};

// Checks `videoComposition` against `asset` over `timeRange`, on the asset's executor: first its
// values, then its instructions in order (their ranges, then their source tracks, with any part of
// `timeRange` left uncovered before each), then the uncovered end of `timeRange`. Each problem goes
// to `delegate`; the check stops at the first answer false. The future gives true when no problem
// was found; it fails with the asset's error when its tracks cannot be loaded. The check waits for
// the asset's track load on the same executor, so that must run a task while another of its tasks
// waits (the pool or ImmediateExecutor, never a serial queue).
Future<bool> validateVideoComposition(VideoComposition videoComposition, std::shared_ptr<const MovieAsset> asset,
                                      MediaTimeRange timeRange,
                                      std::shared_ptr<VideoCompositionValidationHandling> delegate);

}  // namespace rimlo
