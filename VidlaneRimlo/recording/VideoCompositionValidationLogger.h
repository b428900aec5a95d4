#pragma once
#include "media/composition/VideoCompositionValidation.h"

namespace rimlo {

// A validation delegate that writes each problem reported to the log at error level (logger
// "VidlaneRimlo/VideoCompositionValidationLogger") and gives every report the same answer, fixed
// when it is made: false stops the validation at the first problem. Any thread; no state changes.
class VideoCompositionValidationLogger final : public VideoCompositionValidationHandling {
 public:
  explicit VideoCompositionValidationLogger(bool shouldContinueValidating)
      : shouldContinueValidating_(shouldContinueValidating) {}

  bool shouldContinueValidating() const { return shouldContinueValidating_; }

  bool shouldContinueValidatingAfterFindingEmptyTimeRange(const VideoComposition& videoComposition,
                                                          const MediaTimeRange& timeRange) override;
  bool shouldContinueValidatingAfterFindingInvalidTimeRangeInInstruction(
      const VideoComposition& videoComposition, const VideoCompositionInstruction& instruction) override;
  bool shouldContinueValidatingAfterFindingInvalidValueForKey(const VideoComposition& videoComposition,
                                                              std::string_view key) override;
  bool shouldContinueValidatingAfterFindingInvalidTrackIDInInstruction(const VideoComposition& videoComposition,
                                                                       const VideoCompositionInstruction& instruction,
                                                                       std::uint32_t trackID,
                                                                       const MovieAsset& asset) override;

 private:
  const bool shouldContinueValidating_;
};

}  // namespace rimlo
