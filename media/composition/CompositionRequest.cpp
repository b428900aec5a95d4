/*
 * Couples the inputs of one frame to a promise for its picture. The three finish calls do no
 * checking of their own and leave it to the promise to keep the first outcome.
 */
#include "media/composition/CompositionRequest.h"

namespace rimlo {

CompositionRequest::CompositionRequest(MediaTime compositionTime,
                                       std::shared_ptr<const VideoCompositionInstruction> instruction,
                                       std::map<std::uint32_t, CompositionSourceFrame> sourceFrames)
    : compositionTime_(compositionTime), instruction_(std::move(instruction)), sourceFrames_(std::move(sourceFrames)) {}

CompositionRequest::~CompositionRequest() {
  // Runs after a normal finish too, where it must change nothing; it only counts for a request
  // nobody finished.
  finishCancelled();
}

std::optional<CompositionSourceFrame> CompositionRequest::sourceFrame(std::uint32_t trackID) const {
  const auto found = sourceFrames_.find(trackID);
  // A missing track is an ordinary answer, not an error, so callers must check before using the
  // frame.
  if (found == sourceFrames_.end()) return std::nullopt;
  return found->second;
}

void CompositionRequest::finish(PixelBuffer composedFrame) {
  promise_.setValue(std::move(composedFrame));
}

void CompositionRequest::finishCancelled() {
  promise_.setException(std::make_exception_ptr(CancelledError()));
}

void CompositionRequest::finishWithError(std::exception_ptr error) {
  promise_.setException(std::move(error));
}

}  // namespace rimlo
