/*
 * Composes a frame from back to front: background, underlay, masked screen, frame picture and, if
 * switched on, the debug text. Layers are placed around the canvas centre in device pixels and
 * then share one `device` transform, which keeps them aligned at every scale. The screen is
 * clipped in an offscreen layer no larger than the mask's box. configure scales the frame picture
 * and mask ahead of time, while the layers and the turned mask are kept between frames on the
 * rendering queue.
 */
#include "VidlaneRimlo/compositing/RimloTemplate1Compositor.h"

#include <cmath>

#include <QPainter>

#include "VidlaneRimlo/compositing/CompositingImageOperations.h"
#include "VidlaneRimlo/compositing/CompositorDrawing.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingCompositionInstruction.h"

namespace rimlo {

namespace {

using Instruction = ExternalDeviceRecordingCompositionInstruction;

// `picture` drawn at `scale` of its size, smooth.
QImage scaledPicture(const QImage& picture, double scale) {
  // At least one pixel per side: atOriginalSize divides by these sizes.
  const QSize size(std::max(1, static_cast<int>(std::lround(picture.width() * scale))),
                   std::max(1, static_cast<int>(std::lround(picture.height() * scale))));
  return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A picture prepared at a scale, as a recipe at its original size in pixels.
PictureRecipe atOriginalSize(const QImage& scaled, double width, double height) {
  // Lets callers go on working in original pixels: the later deviceScale cancels this enlargement,
  // apart from rounding, so the prepared picture is drawn at about its own size.
  return PictureRecipe::of(scaled).transformed(
      AffineTransform::scale(width / scaled.width(), height / scaled.height()));
}

// The whole pixels of the output that `extent` (y up) touches, y down.
QRect pixelBox(const MediaRect& extent, const QImage& output) {
  const int left = static_cast<int>(std::floor(extent.x));
  const int right = static_cast<int>(std::ceil(extent.x + extent.width));
  const int top = static_cast<int>(std::floor(output.height() - extent.y - extent.height));
  const int bottom = static_cast<int>(std::ceil(output.height() - extent.y));
  // QRect takes inclusive corners, hence the -1: x 10.2 with width 5 gives left 10 and right 16,
  // so columns 10 to 15. The intersection leaves an empty box when the extent lies off the output.
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(output.rect());
}

}  // namespace

RimloTemplate1Compositor::RimloTemplate1Compositor(Executor& queues) : FrameCompositor(queues) {}

RimloTemplate1Compositor::~RimloTemplate1Compositor() {
  // Has to run here, while the layers, the scaler and this class's overrides still exist for the
  // frame being drawn.
  stopRendering();
}

void RimloTemplate1Compositor::configure(Configuration c) {
  // Both pictures are scaled before the new value is published, so a frame that finds an image or
  // a mask also finds its scaled copy.
  if (c.rimloImage) c.scaledRimlo = scaledPicture(*c.rimloImage, c.deviceScale);
  if (c.maskImage) c.scaledMask = scaledPicture(*c.maskImage, c.deviceScale);
  configuration_.replace(std::move(c));
}

std::shared_ptr<const RimloTemplate1Compositor::Configuration> RimloTemplate1Compositor::configuration() const {
  return configuration_.get();
}

std::exception_ptr RimloTemplate1Compositor::renderFailure() const {
  return std::make_exception_ptr(PixelBufferRequestError());
}

PixelBuffer RimloTemplate1Compositor::newRenderedPixelBuffer(const CompositionRequest& request) {
  const auto* instruction = dynamic_cast<const Instruction*>(request.videoCompositionInstruction().get());
  if (instruction == nullptr) return nullptr;
  const auto context = currentRenderContext();
  if (!context) return nullptr;
  const std::optional<CompositionSourceFrame> source =
      sourceFrameOrClear(request, instruction->deviceRecordingTrackID, *context);
  if (!source) return nullptr;
  PixelBuffer output = context->newPixelBuffer();
  if (!output) return nullptr;
  // The snapshot is held to the end of the frame, so a configure call meanwhile cannot free the
  // pictures in use.
  const auto c = configuration();

  const double p = compositing::progress(request);
  const double cx = c->size.width * 0.5;
  const double cy = c->size.height * 0.5;
  // The video's turn runs out to zero: 1.2 at progress 0.25 gives 0.9. An instruction without a
  // starting turn stays at 0.
  const double videoAngle = instruction->fromVideoRotation.value_or(0) * (1 - p);
  const double fromDevice = instruction->fromDeviceRotation.value_or(instruction->deviceRotation);
  // Runs from the old turn to the new one: 0 to 1.6 at progress 0.25 gives 0.4. With no starting
  // turn the difference is 0 and the angle stays constant.
  const double deviceAngle = fromDevice + (instruction->deviceRotation - fromDevice) * p;
  const bool smooth = instruction->containsTweening;
  // The device is composed around the output's centre, then scaled about it by deviceScale.
  const AffineTransform device = AffineTransform::translation(-cx, -cy)
                                     .then(AffineTransform::scale(c->deviceScale, c->deviceScale))
                                     .then(AffineTransform::translation(cx, cy));
  const double height = output->height();

  const MediaRect& rect = instruction->contentRect;
  // The video is scaled and turned about its own centre, then centred on the canvas. `device`
  // leaves that point fixed, so screen, mask and frame keep a common centre.
  const PictureRecipe screen =
      compositing::centeredOn(
          PictureRecipe::ofSize({static_cast<double>(source->width()), static_cast<double>(source->height())})
              .cropped(rect)
              .translated(-rect.x, -rect.y)
              .scaledAroundCenter(instruction->contentScale.width, instruction->contentScale.height)
              .rotatedAroundCenter(videoAngle),
          cx, cy)
          .transformed(device);
  const std::optional<PictureRecipe> scaled = compositing::scaledScreen(scaler_, *source, screen);

  compositing::startFrame(*output, c->background);
  QPainter painter(output.get());
  painter.setRenderHint(QPainter::Antialiasing);

  if (c->maskImage) {
    const MediaSize hardware{static_cast<double>(c->maskImage->width()), static_cast<double>(c->maskImage->height())};
    const PictureRecipe mask =
        compositing::centeredOn(atOriginalSize(c->scaledMask, hardware.width, hardware.height), cx, cy)
            .rotatedAroundCenter(deviceAngle);
    // The mask grows before `device` is applied, so the 5 pixels are screen pixels: at deviceScale
    // 0.72 the rim is 3.6 output pixels wide.
    if (c->rimloImage) {
      // The underlay: the mask 5 pixels larger on every side fills the seam at the frame's opening.
      mask.expandedAroundCenter(10, 10).transformed(device).draw(painter, height, true);
    }
    const PictureRecipe placedMask = mask.transformed(device);
    const QRect box = pixelBox(placedMask.extent(), *output);
    if (scaled && !box.isEmpty()) {
      // Moves output coordinates to the layer's, so the box's top left corner becomes pixel (0, 0)
      // in both layers.
      const QTransform toLayer = QTransform::fromTranslate(-box.left(), -box.top());
      // The turned mask is redrawn when one of these changes. Comparing angles exactly is enough:
      // without a starting turn, deviceAngle comes out as the same double in each frame.
      if (maskLayerFor_ != c.get() || maskLayerBox_ != box || maskLayerAngle_ != deviceAngle) {
        maskLayer_ = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
        maskLayer_.fill(Qt::transparent);
        QPainter maskPainter(&maskLayer_);
        placedMask.draw(maskPainter, height, true, toLayer);
        maskLayerFor_ = c.get();
        maskLayerBox_ = box;
        maskLayerAngle_ = deviceAngle;
      }
      if (layer_.size() != box.size()) layer_ = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
      // Needed in each frame, even at an unchanged size: the layer still holds the last masked
      // screen, which would show wherever the new one does not reach.
      layer_.fill(Qt::transparent);
      {
        // The inner scope ends this painter before the loop below writes to the layer's pixels.
        QPainter layerPainter(&layer_);
        scaled->draw(layerPainter, height, smooth, toLayer);
      }
      // Source-in: only the screen's pixels inside the mask remain, by the mask's coverage.
      for (int y = 0; y < box.height(); ++y) {
        // Both layers have the box's size and a 32-bit premultiplied format, so one x and y
        // address matching pixels in both.
        auto* row = reinterpret_cast<QRgb*>(layer_.scanLine(y));
        const auto* coverage = reinterpret_cast<const QRgb*>(maskLayer_.constScanLine(y));
        for (int x = 0; x < box.width(); ++x) {
          const unsigned a = qAlpha(coverage[x]);
          // Full coverage leaves the pixel as it is, which spares the arithmetic over the inside
          // of the screen.
          if (a == 255) continue;
          const QRgb v = row[x];
          // Colours are premultiplied, so they shrink together with alpha: red 200 at alpha 255
          // under coverage 128 becomes 100 at alpha 128. Rounding down in all four channels keeps
          // each colour no greater than its alpha.
          row[x] = qRgba(qRed(v) * a / 255, qGreen(v) * a / 255, qBlue(v) * a / 255, qAlpha(v) * a / 255);
        }
      }
      // Drawn one to one at the box's place; partly covered edge pixels blend with the underlay or
      // background beneath.
      painter.drawImage(box.topLeft(), layer_);
    }
  } else if (scaled) {
    scaled->draw(painter, height, smooth);
  }

  // Comes after the screen so that the frame's inner edge covers the screen's rim. It turns by the
  // mask's angle, which keeps the opening over the clipped screen.
  if (c->rimloImage) {
    compositing::centeredOn(atOriginalSize(c->scaledRimlo, c->rimloImage->width(), c->rimloImage->height()), cx, cy)
        .rotatedAroundCenter(deviceAngle)
        .transformed(device)
        .draw(painter, height, smooth);
  }
  if (showDebug) {
    const QImage label = makeDebugLabelImage(QString::fromStdString(compositing::debugText(*instruction, p)));
    // Passing through `device` scales the text with the device, but it is not turned.
    compositing::centeredOn(PictureRecipe::of(label), cx, cy).transformed(device).draw(painter, height, true);
  }
  // Ends painting before the buffer is handed on.
  painter.end();
  return output;
}

}  // namespace rimlo
