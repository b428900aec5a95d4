#pragma once
#include <memory>

#include "media/metadata/TimedMetadataGroup.h"
#include "media/writer/AssetWriterInput.h"

namespace rimlo {

// Appends timed-metadata groups to a timed-metadata input. Keeps the input alive; the threads
// are the input's.
class TimedMetadataAdaptor {
 public:
  explicit TimedMetadataAdaptor(std::shared_ptr<AssetWriterInput> input) : input_(std::move(input)) {}

  const std::shared_ptr<AssetWriterInput>& assetWriterInput() const { return input_; }
  // True when the input took the group.
  bool append(const TimedMetadataGroup& group) const { return input_->appendTimedMetadataGroup(group); }

 private:
  std::shared_ptr<AssetWriterInput> input_;
};

}  // namespace rimlo
