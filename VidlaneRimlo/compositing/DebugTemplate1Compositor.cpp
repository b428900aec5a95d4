/*
 * Draws a frame from back to front: background, cropped and scaled screen, then the instruction's
 * text, the last two centred on the configured canvas. The instruction, context, source and output
 * buffer are checked first, and a null return makes the base class finish the request with
 * renderFailure(). Each frame reads the configuration once and keeps that snapshot to its end.
 */
#include "VidlaneRimlo/compositing/DebugTemplate1Compositor.h"

#include <QPainter>

#include "VidlaneRimlo/compositing/CompositingImageOperations.h"
#include "VidlaneRimlo/compositing/CompositorDrawing.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingCompositionInstruction.h"

namespace rimlo {

DebugTemplate1Compositor::DebugTemplate1Compositor(Executor& queues) : FrameCompositor(queues) {}

DebugTemplate1Compositor::~DebugTemplate1Compositor() {
  // Cannot be left to the base destructor: by then configuration_ and scaler_ are destroyed and
  // newRenderedPixelBuffer no longer reaches this class.
  stopRendering();
}

void DebugTemplate1Compositor::configure(Configuration configuration) {
  configuration_.replace(std::move(configuration));
}

std::shared_ptr<const DebugTemplate1Compositor::Configuration> DebugTemplate1Compositor::configuration() const {
  return configuration_.get();
}

std::exception_ptr DebugTemplate1Compositor::renderFailure() const {
  return std::make_exception_ptr(PixelBufferRequestError());
}

PixelBuffer DebugTemplate1Compositor::newRenderedPixelBuffer(const CompositionRequest& request) {
  const auto* instruction =
      dynamic_cast<const ExternalDeviceRecordingCompositionInstruction*>(request.videoCompositionInstruction().get());
  // The cast gives null for a missing instruction as well as for one of another type.
  if (instruction == nullptr) return nullptr;
  const auto context = currentRenderContext();
  if (!context) return nullptr;
  const std::optional<CompositionSourceFrame> source =
      sourceFrameOrClear(request, instruction->deviceRecordingTrackID, *context);
  if (!source) return nullptr;
  PixelBuffer output = context->newPixelBuffer();
  if (!output) return nullptr;
  const auto c = configuration();
  const double cx = c->size.width * 0.5;
  const double cy = c->size.height * 0.5;
  const double height = output->height();

  const MediaRect& rect = instruction->contentRect;
  // The crop is moved back to the origin before scaling, so its offset is not scaled with it;
  // centring comes last because it needs the final extent.
  const PictureRecipe screen = compositing::centeredOn(
      PictureRecipe::ofSize({static_cast<double>(source->width()), static_cast<double>(source->height())})
          .cropped(rect)
          .translated(-rect.x, -rect.y)
          .transformed(AffineTransform::scale(instruction->contentScale.width, instruction->contentScale.height)),
      cx, cy);

  compositing::startFrame(*output, c->background);
  QPainter painter(output.get());
  // A frame that cannot be converted leaves the screen out; background and text are still
  // delivered.
  if (const auto scaled = compositing::scaledScreen(scaler_, *source, screen)) scaled->draw(painter, height, false);
  const double p = compositing::progress(request);
  const QImage label = makeDebugLabelImage(QString::fromStdString(compositing::debugText(*instruction, p)));
  compositing::centeredOn(PictureRecipe::of(label), cx, cy).draw(painter, height, true);
  painter.end();
  return output;
}

}  // namespace rimlo
