#include "VidlaneRimlo/recording/VideoCompositionValidationLogger.h"

#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::kit("VidlaneRimlo/VideoCompositionValidationLogger");
  return instance;
}

}  // namespace

bool VideoCompositionValidationLogger::shouldContinueValidatingAfterFindingEmptyTimeRange(
    const VideoComposition&, const MediaTimeRange& timeRange) {
  logger().error("Empty time range detected during validation. timeRange:%{public}s", timeRange);
  return shouldContinueValidating_;
}

bool VideoCompositionValidationLogger::shouldContinueValidatingAfterFindingInvalidTimeRangeInInstruction(
    const VideoComposition&, const VideoCompositionInstruction& instruction) {
  logger().error(
      "Invalid time range detected during validation. videoCompositionInstruction:%{public}s, timeRange:%{public}s",
      instruction, instruction.timeRange);
  return shouldContinueValidating_;
}

bool VideoCompositionValidationLogger::shouldContinueValidatingAfterFindingInvalidValueForKey(const VideoComposition&,
                                                                                              std::string_view key) {
  logger().error("Invalid value for key detected during validation. key:%s", key);
  return shouldContinueValidating_;
}

bool VideoCompositionValidationLogger::shouldContinueValidatingAfterFindingInvalidTrackIDInInstruction(
    const VideoComposition&, const VideoCompositionInstruction& instruction, std::uint32_t trackID,
    const MovieAsset& asset) {
  // Our instructions name their source tracks directly; the track ID stands where the platform
  // would name a layer instruction.
  logger().error(
      "Invalid track ID detected during validation. videoCompositionInstruction:%{public}s, layerInstruction: "
      "%{public}s, asset:%{public}s",
      instruction, "requiredSourceTrackID " + std::to_string(trackID), asset);
  return shouldContinueValidating_;
}

}  // namespace rimlo
