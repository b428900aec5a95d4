/*
 * Works out the size of the composited picture, the device's place in it and the frame drawn
 * around the screen. The recording overload gathers the frame picture and the orientations and
 * passes them to the other, which does the arithmetic. There the orientations choose the
 * proportions, the border is taken off the size, the device is fitted into the rest, and the
 * border is added back.
 */
#include "Rimlo/projects/DeviceFrameLayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "VidlaneRimlo/frames/DeviceRimlo.h"

namespace rimlo {

namespace {

using Orientation = ExternalDeviceRecording::DeviceOrientation;

bool isLandscape(Orientation orientation) {
  return orientation == Orientation::landscapeLeft || orientation == Orientation::landscapeRight;
}

// The largest rectangle of `aspect`'s proportions inside a square of side `side`.
MediaSize fitInside(MediaSize aspect, double side) {
  // A side can be zero or negative when the padding uses up the whole size; the result is then
  // empty.
  if (aspect.width <= 0 || aspect.height <= 0 || side <= 0) return {0, 0};
  const double scale = std::min(side / aspect.width, side / aspect.height);
  return {aspect.width * scale, aspect.height * scale};
}

}  // namespace

RimloTemplate1 makeDeviceFrameLayout(const DeviceModel& model, std::span<const Orientation> orientations,
                                     std::optional<QImage> frameImage, std::optional<QImage> background, double size,
                                     double paddingScale) {
  const auto screen = model.screenPixelSize();
  // A null picture counts as no picture, so the screen size is used below.
  if (frameImage && frameImage->isNull()) frameImage.reset();
  MediaSize base{screen.width, screen.height};
  if (frameImage) {
    // Read before the pixel ratio is set to 1 further down, which would turn points into pixels:
    // 1200 pixels at ratio 3 are 400 points here.
    const QSizeF points = frameImage->deviceIndependentSize();
    base = {points.width(), points.height()};
  }

  // With no orientations both flags are false, and the device keeps its base proportions.
  const bool anyLandscape = std::any_of(orientations.begin(), orientations.end(), isLandscape);
  const bool anyPortrait =
      std::any_of(orientations.begin(), orientations.end(), [](Orientation o) { return !isLandscape(o); });
  const double longer = std::max(base.width, base.height);
  MediaSize aspect = base;
  if (anyLandscape && anyPortrait) {
    // A square of the longer side holds the device both ways: 300 by 400 becomes 400 by 400.
    aspect = {longer, longer};
  } else if (anyLandscape) {
    aspect = {base.height, base.width};
  }

  // The diagonal less the longer side is the extra room a turning device needs. For 300 by 400,
  // scale 1 and size 1100, padding is 500 - 400 = 100, the device fits as 750 by 1000, and the
  // whole is 850 by 1100 with the device at 50, 50.
  const double padding = (std::hypot(base.width, base.height) - longer) * paddingScale;
  const MediaSize fitted = fitInside(aspect, size - padding);

  std::optional<RimloTemplate1::Rimlo> rimlo = RimloTemplate1::Rimlo{std::nullopt, base, model.screenCornerRadius()};
  rimlo->hardwarePixelSize = {screen.width, screen.height};
  if (frameImage) {
    // The compositor counts picture pixels, one per screen pixel.
    frameImage->setDevicePixelRatio(1);
    rimlo->image = std::move(frameImage);
  }
  return RimloTemplate1{{fitted.width + padding, fitted.height + padding},
                        {padding / 2, padding / 2},
                        std::move(rimlo),
                        std::move(background)};
}

RimloTemplate1 makeDeviceFrameLayout(const ExternalDeviceRecording& recording, DeviceFinish finish,
                                     std::optional<QImage> background, double size, double paddingScale) {
  std::optional<QImage> frameImage;
  // Without a frame for this model and finish, the picture stays unset and the layout uses the
  // bare screen.
  if (const auto deviceRimlo = DeviceRimlo::make(recording.deviceModel(), finish)) frameImage = deviceRimlo->image();
  std::vector<Orientation> orientations;
  for (const auto& range : recording.orientationRanges()) orientations.push_back(range.deviceOrientation);
  return makeDeviceFrameLayout(recording.deviceModel(), orientations, std::move(frameImage), std::move(background),
                               size, paddingScale);
}

}  // namespace rimlo
