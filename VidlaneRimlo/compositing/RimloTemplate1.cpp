/*
 * Turns the template's values into a compositor configuration: background fill, frame picture,
 * rounded screen mask and the scale that fits the device into the padded canvas. Rimlo::of
 * supplies the device part from a model. Everything is gathered in a local value and handed over
 * in the last step, so a failed mask leaves the compositor as it was.
 */
#include "VidlaneRimlo/compositing/RimloTemplate1.h"

#include <algorithm>

#include "VidlaneRimlo/compositing/CompositingImageOperations.h"
#include "VidlaneRimlo/compositing/TemplateError.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::kit("VidlaneRimlo/RimloTemplate1");
  return instance;
}

}  // namespace

std::optional<RimloTemplate1::Rimlo> RimloTemplate1::Rimlo::of(const DeviceRimlo& deviceRimlo) {
  std::optional<QImage> picture = deviceRimlo.image();
  if (!picture) return std::nullopt;
  // Sized in points for the windows; here every pixel counts.
  picture->setDevicePixelRatio(1);
  const auto screen = deviceRimlo.model().screenPixelSize();
  return Rimlo{std::move(picture), {screen.width, screen.height}, deviceRimlo.model().screenCornerRadius()};
}

void RimloTemplate1::configure(RimloTemplate1Compositor& compositor, MediaSize naturalSize) const {
  RimloTemplate1Compositor::Configuration c;
  if (background) {
    c.background =
        makeTemplateBackground(*background, size)
            .render(QSize(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height))));
  }
  // Without a device frame the video's own size is what has to fit.
  MediaSize device = naturalSize;
  if (rimlo) {
    if (rimlo->image && !rimlo->image->isNull()) {
      c.rimloImage = rimlo->image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
      device = {static_cast<double>(rimlo->image->width()), static_cast<double>(rimlo->image->height())};
    } else {
      // With no usable picture the bare screen is fitted, so it comes out larger than it would
      // inside a frame.
      device = rimlo->hardwarePixelSize;
    }
    QPainterPath path;
    // The mask follows the screen size, not the picture size: it clips the video, which lies
    // inside the frame's opening.
    path.addRoundedRect(QRectF(0, 0, rimlo->hardwarePixelSize.width, rimlo->hardwarePixelSize.height),
                        rimlo->cornerRadius, rimlo->cornerRadius);
    auto mask = makeRoundedRectMask(path, rimlo->hardwarePixelSize.width, rimlo->hardwarePixelSize.height);
    if (!mask) {
      logger().error("Cant create mask");
      throw TemplateError(TemplateError::Case::cantConfigureTemplate);
    }
    c.maskImage = std::move(*mask);
  }
  // The floor of 10 keeps the scale positive when the padding eats the canvas: width 100 with
  // padding 60 would give -20.
  const MediaSize inner{std::max(10.0, size.width - 2 * padding.width),
                        std::max(10.0, size.height - 2 * padding.height)};
  // A square canvas counts as landscape.
  const MediaSize fitted = size.width < size.height ? device : MediaSize{device.height, device.width};
  c.size = size;
  // The tighter axis decides. A 1920 by 1080 canvas with padding 60 and 40 leaves 1800 by 1000; a
  // 1200 by 2500 device lies sideways as 2500 by 1200, so the scale is min(0.72, 0.83) = 0.72.
  c.deviceScale = std::min(inner.width / fitted.width, inner.height / fitted.height);
  compositor.configure(std::move(c));
}

}  // namespace rimlo
