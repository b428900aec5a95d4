#pragma once
#include <optional>

#include <QImage>

#include "VidlaneRimlo/compositing/DebugTemplate1Compositor.h"

namespace rimlo {

// A look for checking a composition's instructions: the screen upright in the middle, each
// instruction's text over it. Nothing in the program uses it. A plain value.
struct DebugTemplate1 {
  using Compositor = DebugTemplate1Compositor;

  MediaSize size;  // the canvas in pixels
  std::optional<QImage> background;

  MediaSize templateSize() const { return size; }
  // Sets the compositor's size and background fill; the natural size has no effect. Never throws.
  void configure(DebugTemplate1Compositor& compositor, MediaSize naturalSize) const;
};

}  // namespace rimlo
