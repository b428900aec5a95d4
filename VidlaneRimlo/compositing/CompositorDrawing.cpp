/*
 * Holds the arithmetic and first strokes that a frame needs before its own layers: progress,
 * caption text, a cleared canvas and the placing of pictures. scaledScreen leaves the resampling
 * to the scaler and returns a recipe that covers the same area as the one it was given.
 */
#include "VidlaneRimlo/compositing/CompositorDrawing.h"

#include <charconv>
#include <cmath>

namespace rimlo::compositing {

double progress(const CompositionRequest& request) {
  const auto& range = request.videoCompositionInstruction()->timeRange;
  const double duration = range.duration().seconds();
  // Negated so that a NaN duration also ends here; `duration <= 0` would let it through.
  if (!(duration > 0)) return 1.0;
  return (request.compositionTime() - range.start).seconds() / duration;
}

std::string debugText(const ExternalDeviceRecordingCompositionInstruction& instruction, double p) {
  std::string text = instruction.debugText;
  if (instruction.containsTweening) {
    char shortest[32];
    // to_chars writes no terminating zero, so the string below is built from the range up to
    // `end`.
    const auto end = std::to_chars(shortest, shortest + sizeof(shortest), p).ptr;
    text += "\nframe? " + std::to_string(static_cast<long long>(std::trunc(p * 60)));
    text += "\ntween: " + std::string(shortest, end);
  }
  return text;
}

void startFrame(QImage& output, const std::optional<QImage>& background) {
  output.fill(Qt::transparent);
  if (!background) return;
  QPainter painter(&output);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // The painter's y runs down: a 1000-pixel background on a 1080-pixel output starts at y 80.
  painter.drawImage(QPointF(0, output.height() - background->height()), *background);
}

std::optional<PictureRecipe> scaledScreen(ScreenScaler& scaler, const CompositionSourceFrame& source,
                                          const PictureRecipe& screen) {
  const MediaRect& crop = screen.crop();
  const AffineTransform& t = screen.transform();
  // The scale the recipe gives each axis of the crop, whatever the turn after it.
  const double sx = std::hypot(t.a, t.b);
  const double sy = std::hypot(t.c, t.d);
  const QSize size(std::max(1, static_cast<int>(std::lround(crop.width * sx))),
                   std::max(1, static_cast<int>(std::lround(crop.height * sy))));
  const QImage& picture = scaler.scale(source, crop, size);
  if (picture.isNull()) return std::nullopt;
  // Undoes the rounding of `size` before `t` is applied: a crop 1000 wide at scale 0.3337 is
  // scaled to 334 pixels, stretched back to 1000, and `t` then makes it 333.7.
  return PictureRecipe::of(picture)
      .transformed(AffineTransform::scale(crop.width / size.width(), crop.height / size.height()))
      .translated(crop.x, crop.y)
      .transformed(t);
}

PictureRecipe centeredOn(const PictureRecipe& recipe, double centerX, double centerY) {
  const MediaRect e = recipe.extent();
  return recipe.translated(centerX - (e.x + e.width / 2), centerY - (e.y + e.height / 2));
}

}  // namespace rimlo::compositing
