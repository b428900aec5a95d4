#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include "foundation/threading/Future.h"
#include "media/composition/VideoCompositionInstruction.h"
#include "media/composition/VideoFrame.h"
#include "media/core/MediaTime.h"

namespace rimlo {

// One frame asked of a compositor: the composition time, the instruction covering it and the
// decoded source frames by track ID. Finished exactly once, by the compositor, with a frame, as
// cancelled or with an error; later finishes are ignored, and a request dropped unfinished
// finishes as cancelled, so whoever waits on result() always hears. Any thread.
class CompositionRequest {
 public:
  CompositionRequest(MediaTime compositionTime, std::shared_ptr<const VideoCompositionInstruction> instruction,
                     std::map<std::uint32_t, CompositionSourceFrame> sourceFrames);
  ~CompositionRequest();
  CompositionRequest(const CompositionRequest&) = delete;
  CompositionRequest& operator=(const CompositionRequest&) = delete;

  MediaTime compositionTime() const { return compositionTime_; }
  const std::shared_ptr<const VideoCompositionInstruction>& videoCompositionInstruction() const { return instruction_; }
  // The source frame of `trackID`; none when the track had no frame at this time.
  std::optional<CompositionSourceFrame> sourceFrame(std::uint32_t trackID) const;

  void finish(PixelBuffer composedFrame);
  void finishCancelled();
  void finishWithError(std::exception_ptr error);

  // The frame, or CancelledError, or the compositor's error.
  Future<PixelBuffer> result() const { return promise_.future(); }

 private:
  const MediaTime compositionTime_;
  const std::shared_ptr<const VideoCompositionInstruction> instruction_;
  const std::map<std::uint32_t, CompositionSourceFrame> sourceFrames_;
  Promise<PixelBuffer> promise_;
};

}  // namespace rimlo
