#pragma once
#include <memory>
#include <optional>

#include <QImage>
#include <QPainterPath>

#include "VidlaneRimlo/compositing/FrameCompositor.h"
#include "VidlaneRimlo/compositing/ScreenScaler.h"
#include "foundation/errors/ErrorTable.h"
#include "foundation/threading/SharedSnapshot.h"
#include "media/core/MediaGeometry.h"

namespace rimlo {

// The compositor of RimloTemplate1: each frame the recorded screen clipped to the display's
// rounded corners over a black underlay, inside the frame picture, turned as the device was
// turned, scaled by `deviceScale` about the output's centre, over the background. Drawn in one
// pass straight into a buffer of the render context.
//
// Configured once (RimloTemplate1::configure) before its first frame; renders on its rendering
// queue, one at a time. Entry points from any thread.
class RimloTemplate1Compositor final : public FrameCompositor {
 public:
  class PixelBufferRequestError : public EnumeratedError {
   public:
    enum class Case { newRenderedPixelBufferForRequestFailure };
    static constexpr ErrorTable<Case, 1> kTable{
        "RimloTemplate1Compositor.PixelBufferRequestError",
        {{Case::newRenderedPixelBufferForRequestFailure, "newRenderedPixelBufferForRequestFailure", {}, {}}}};
    PixelBufferRequestError() : EnumeratedError(kTable, Case::newRenderedPixelBufferForRequestFailure) {}
  };

  // What configure sets; a new value replaces the whole, so a frame never sees half of one.
  struct Configuration {
    MediaSize size{1000, 1000};
    std::optional<QImage> background;  // the fill of the canvas, exactly `size`
    std::optional<QImage> rimloImage;  // the frame picture at its own pixel size
    std::optional<QImage> maskImage;   // the screen mask at the model's screen size
    double deviceScale = 1.0;
    // Made once from the above for drawing: the frame picture and the mask at deviceScale.
    QImage scaledRimlo;
    QImage scaledMask;
  };

  explicit RimloTemplate1Compositor(Executor& queues);
  ~RimloTemplate1Compositor() override;

  // Replaces the configuration, preparing its scaled pictures; any thread.
  void configure(Configuration configuration);
  std::shared_ptr<const Configuration> configuration() const;

  MediaSize size() const { return configuration()->size; }
  double deviceScale() const { return configuration()->deviceScale; }
  // The debug switch: the instruction's text over the device. Nothing in the program sets it.
  bool showDebug = false;

 protected:
  PixelBuffer newRenderedPixelBuffer(const CompositionRequest& request) override;
  std::exception_ptr renderFailure() const override;

 private:
  SharedSnapshot<Configuration> configuration_;
  // Rendering queue only: the scaled screen, the masked layer and the mask at its last angle.
  ScreenScaler scaler_;
  QImage layer_;
  QImage maskLayer_;
  double maskLayerAngle_ = 0;
  QRect maskLayerBox_;
  const Configuration* maskLayerFor_ = nullptr;
};

}  // namespace rimlo
