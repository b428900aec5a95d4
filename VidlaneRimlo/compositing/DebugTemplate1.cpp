/*
 * Renders the optional background once at canvas size, rounded up so that a fractional size is
 * still covered, and hands both to the compositor in one configuration.
 */
#include "VidlaneRimlo/compositing/DebugTemplate1.h"

#include <cmath>

#include "VidlaneRimlo/compositing/CompositingImageOperations.h"

namespace rimlo {

void DebugTemplate1::configure(DebugTemplate1Compositor& compositor, MediaSize) const {
  DebugTemplate1Compositor::Configuration c;
  c.size = size;
  if (background) {
    c.background =
        makeTemplateBackground(*background, size)
            .render(QSize(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height))));
  }
  compositor.configure(std::move(c));
}

}  // namespace rimlo
