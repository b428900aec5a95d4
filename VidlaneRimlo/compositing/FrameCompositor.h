#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "foundation/threading/SerialQueue.h"
#include "media/composition/CompositionRequest.h"
#include "media/composition/VideoCompositionRenderContext.h"
#include "media/composition/VideoCompositor.h"

namespace rimlo {

// What the frame compositors share: the render context kept on a serial render-context queue,
// every request drawn on a serial rendering queue in the order submitted, and the two-step
// cancel. Entry points from any thread; the queues run on the executor given.
//
// Lifetime: a subclass calls stopRendering() first in its destructor, so that the request being
// drawn ends (and those not started finish cancelled) while its fields are still there.
class FrameCompositor : public VideoCompositor {
 public:
  static constexpr const char* kRenderingQueueLabel = "com.apple.aplcustomvideocompositor.renderingqueue";
  static constexpr const char* kRenderContextQueueLabel = "com.apple.aplcustomvideocompositor.rendercontextqueue";

  explicit FrameCompositor(Executor& queues);
  ~FrameCompositor() override;

  // Stores the context, waiting on the render-context queue.
  void renderContextChanged(std::shared_ptr<VideoCompositionRenderContext> renderContext) override;
  // Queues the request on the rendering queue; a request that starts while a cancel is under way
  // finishes cancelled, else it is drawn: its frame, or the compositor's render failure.
  void startRequest(std::shared_ptr<CompositionRequest> request) override;
  // Sets the cancel flag on the rendering queue and waits (what was queued before is drawn
  // first), then queues its reset: requests submitted in between finish cancelled.
  void cancelAllPendingRequests() override;

  // For tests: runs on the cancelling thread between the two steps of a cancel.
  void setBetweenCancelStepsForTesting(std::function<void()> hook) { betweenCancelSteps_ = std::move(hook); }

 protected:
  // Draws one request, on the rendering queue; null when it cannot be drawn.
  virtual PixelBuffer newRenderedPixelBuffer(const CompositionRequest& request) = 0;
  // The error a request that cannot be drawn finishes with.
  virtual std::exception_ptr renderFailure() const = 0;
  // The current render context, taken on the render-context queue; null before the first.
  std::shared_ptr<VideoCompositionRenderContext> currentRenderContext();
  // The request's frame of `trackID`, or, where the track has none at this time, a clear buffer of
  // `context`'s size standing in for it; none when no buffer can be had.
  static std::optional<CompositionSourceFrame> sourceFrameOrClear(const CompositionRequest& request,
                                                                  std::uint32_t trackID,
                                                                  VideoCompositionRenderContext& context);
  void stopRendering();

 private:
  bool shouldCancelAllRequests_ = false;                          // rendering queue only
  std::shared_ptr<VideoCompositionRenderContext> renderContext_;  // render-context queue only
  std::function<void()> betweenCancelSteps_;
  std::unique_ptr<SerialQueue> renderContextQueue_;
  std::unique_ptr<SerialQueue> renderingQueue_;
};

}  // namespace rimlo
