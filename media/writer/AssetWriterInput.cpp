#include "media/writer/AssetWriterInput.h"

#include <algorithm>

#include "media/writer/AssetWriter.h"

namespace rimlo {

bool AssetWriterInput::canAddTrackAssociation(const AssetWriterInput& input, TrackAssociationType type) const {
  return type == TrackAssociationType::metadataReferent && mediaType() == AssetMediaType::timedMetadata &&
         input.mediaType() == AssetMediaType::video && &input != this &&
         std::find(describedInputs_.begin(), describedInputs_.end(), &input) == describedInputs_.end();
}

bool AssetWriterInput::addTrackAssociation(const AssetWriterInput& input, TrackAssociationType type) {
  if (!canAddTrackAssociation(input, type)) return false;
  describedInputs_.push_back(&input);
  return true;
}

const char* assetWriterStatusName(AssetWriterStatus status) {
  switch (status) {
    case AssetWriterStatus::unknown:
      return "unknown";
    case AssetWriterStatus::writing:
      return "writing";
    case AssetWriterStatus::completed:
      return "completed";
    case AssetWriterStatus::failed:
      return "failed";
    case AssetWriterStatus::cancelled:
      return "cancelled";
  }
  return "unknown";
}

}  // namespace rimlo
