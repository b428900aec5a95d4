/*
 * Runs requests one after another on a rendering queue and guards the render context with a second
 * queue, so a context change need not wait for a frame being drawn. startRequest posts the work,
 * the subclass draws it in newRenderedPixelBuffer, and the request is finished with a frame, an
 * error or a cancellation. Cancelling is a flag raised and lowered by tasks on the rendering queue
 * itself, which is why the flag has no lock.
 */
#include "VidlaneRimlo/compositing/FrameCompositor.h"

namespace rimlo {

FrameCompositor::FrameCompositor(Executor& queues)
    : renderContextQueue_(std::make_unique<SerialQueue>(kRenderContextQueueLabel, queues)),
      renderingQueue_(std::make_unique<SerialQueue>(kRenderingQueueLabel, queues)) {}

FrameCompositor::~FrameCompositor() {
  stopRendering();
}

void FrameCompositor::stopRendering() {
  // Also leaves the pointer null, which startRequest and cancelAllPendingRequests test; a second
  // call does nothing.
  renderingQueue_.reset();
}

void FrameCompositor::renderContextChanged(std::shared_ptr<VideoCompositionRenderContext> renderContext) {
  renderContextQueue_->sync([&] { renderContext_ = std::move(renderContext); });
}

std::shared_ptr<VideoCompositionRenderContext> FrameCompositor::currentRenderContext() {
  std::shared_ptr<VideoCompositionRenderContext> context;
  renderContextQueue_->sync([&] { context = renderContext_; });
  // The caller's own reference keeps this context alive for its frame even if another one is
  // stored meanwhile.
  return context;
}

void FrameCompositor::startRequest(std::shared_ptr<CompositionRequest> request) {
  if (!renderingQueue_) return;  // stopping: the request finishes cancelled as it goes
  renderingQueue_->post([this, request = std::move(request)] {
    if (shouldCancelAllRequests_) {
      request->finishCancelled();
      return;
    }
    PixelBuffer frame;
    try {
      frame = newRenderedPixelBuffer(*request);
    } catch (const std::exception&) {
      // An exception ends like a null frame, so the request is still finished and later ones still
      // run.
      frame = nullptr;
    }
    if (frame) {
      request->finish(std::move(frame));
    } else {
      request->finishWithError(renderFailure());
    }
  });
}

void FrameCompositor::cancelAllPendingRequests() {
  if (!renderingQueue_) return;
  renderingQueue_->sync([this] { shouldCancelAllRequests_ = true; });
  if (betweenCancelSteps_) betweenCancelSteps_();
  // Posted behind the requests that arrived since the flag was set, so those see it true and later
  // ones see it false.
  renderingQueue_->post([this] { shouldCancelAllRequests_ = false; });
}

std::optional<CompositionSourceFrame> FrameCompositor::sourceFrameOrClear(const CompositionRequest& request,
                                                                          std::uint32_t trackID,
                                                                          VideoCompositionRenderContext& context) {
  if (std::optional<CompositionSourceFrame> source = request.sourceFrame(trackID)) return source;
  PixelBuffer substitute = context.newPixelBuffer();
  if (!substitute) return std::nullopt;
  // Cleared because a pooled buffer may still show an earlier frame.
  substitute->fill(Qt::transparent);
  return CompositionSourceFrame{nullptr, std::move(substitute)};
}

}  // namespace rimlo
