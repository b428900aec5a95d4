#pragma once
#include <optional>

#include <QImage>

#include "VidlaneRimlo/compositing/RimloTemplate1Compositor.h"
#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "media/core/MediaGeometry.h"

namespace rimlo {

// The look of composited recordings the program uses: the recorded screen inside the device's
// frame picture, clipped to the display's rounded corners, turned with the device, fitted into
// the canvas inside a margin, over an optional background. A plain value.
struct RimloTemplate1 {
  using Compositor = RimloTemplate1Compositor;

  // The device frame.
  struct Rimlo {
    // The frame picture: its opening for the screen is transparent and centred, one picture
    // pixel per screen pixel. None: the screen is clipped but drawn without frame.
    std::optional<QImage> image;
    MediaSize hardwarePixelSize;  // the model's native screen size in pixels, portrait
    double cornerRadius = 0;      // of the screen, in screen pixels

    // The frame of `deviceRimlo`'s model: its picture at one pixel per screen pixel, the model's
    // screen size and corner radius; nothing when the pack cannot give the picture.
    static std::optional<Rimlo> of(const DeviceRimlo& deviceRimlo);
  };

  MediaSize size;     // the canvas in pixels
  MediaSize padding;  // the free margin on each side: horizontal, vertical
  std::optional<Rimlo> rimlo;
  std::optional<QImage> background;

  // The output frame size.
  MediaSize templateSize() const { return size; }
  // Prepares `compositor` for a recording whose video is `naturalSize`: the background fill, the
  // frame picture, the mask and the device scale. Throws TemplateError(cantConfigureTemplate)
  // after "Cant create mask" when the mask cannot be made; the compositor is then unchanged.
  void configure(RimloTemplate1Compositor& compositor, MediaSize naturalSize) const;
};

}  // namespace rimlo
