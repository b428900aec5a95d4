#include "media/composition/VideoCompositor.h"

#include <stdexcept>

#include "media/composition/CompositionRequest.h"

namespace rimlo {

void VideoCompositor::renderContextChanged(std::shared_ptr<VideoCompositionRenderContext>) {}

void VideoCompositor::startRequest(std::shared_ptr<CompositionRequest> request) {
  request->finishWithError(std::make_exception_ptr(std::logic_error("this compositor draws no frames")));
}

}  // namespace rimlo
