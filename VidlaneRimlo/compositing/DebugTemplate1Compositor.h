#pragma once
#include <memory>
#include <optional>

#include <QImage>

#include "VidlaneRimlo/compositing/FrameCompositor.h"
#include "VidlaneRimlo/compositing/ScreenScaler.h"
#include "foundation/errors/ErrorTable.h"
#include "foundation/threading/SharedSnapshot.h"
#include "media/core/MediaGeometry.h"

namespace rimlo {

// The compositor of DebugTemplate1: the recorded screen upright in the middle of the canvas (no
// mask, frame, turn or device scale) over the background, and each instruction's debug text over
// both. Configured once before its first frame; renders on its rendering queue. Entry points from
// any thread.
class DebugTemplate1Compositor final : public FrameCompositor {
 public:
  class PixelBufferRequestError : public EnumeratedError {
   public:
    enum class Case { newRenderedPixelBufferForRequestFailure };
    static constexpr ErrorTable<Case, 1> kTable{
        "DebugTemplate1Compositor.PixelBufferRequestError",
        {{Case::newRenderedPixelBufferForRequestFailure, "newRenderedPixelBufferForRequestFailure", {}, {}}}};
    PixelBufferRequestError() : EnumeratedError(kTable, Case::newRenderedPixelBufferForRequestFailure) {}
  };

  struct Configuration {
    MediaSize size{1000, 1000};
    std::optional<QImage> background;  // the fill of the canvas, exactly `size`
  };

  explicit DebugTemplate1Compositor(Executor& queues);
  ~DebugTemplate1Compositor() override;

  void configure(Configuration configuration);
  std::shared_ptr<const Configuration> configuration() const;

 protected:
  PixelBuffer newRenderedPixelBuffer(const CompositionRequest& request) override;
  std::exception_ptr renderFailure() const override;

 private:
  SharedSnapshot<Configuration> configuration_;
  ScreenScaler scaler_;  // rendering queue only
};

}  // namespace rimlo
