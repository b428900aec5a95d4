#include "VidlaneRimlo/capture/OrientationDetection.h"

namespace rimlo {

DeviceOrientation firstDeviceOrientation(VideoDimensions size) {
  return size.height < size.width ? DeviceOrientation::landscapeRight : DeviceOrientation::portrait;
}

RotationDecision decideRotation(DeviceOrientation current, VideoDimensions newSize, bool rotatedClockwise) {
  if (newSize.height < newSize.width) {
    const RotationDirection direction = rotatedClockwise ? RotationDirection::clockwise : RotationDirection::counterClockwise;
    switch (current) {
      case DeviceOrientation::portrait:
        return {rotatedClockwise ? DeviceOrientation::landscapeLeft : DeviceOrientation::landscapeRight, direction};
      case DeviceOrientation::portraitUpsideDown:
        return {rotatedClockwise ? DeviceOrientation::landscapeRight : DeviceOrientation::landscapeLeft, direction};
      case DeviceOrientation::landscapeRight:
        return {rotatedClockwise ? DeviceOrientation::portrait : DeviceOrientation::portraitUpsideDown, direction};
      case DeviceOrientation::landscapeLeft:
        return {rotatedClockwise ? DeviceOrientation::portraitUpsideDown : DeviceOrientation::portrait, direction};
    }
  }
  switch (current) {
    case DeviceOrientation::landscapeRight:
      return {DeviceOrientation::portrait, RotationDirection::clockwise};
    case DeviceOrientation::landscapeLeft:
      return {DeviceOrientation::portrait, RotationDirection::counterClockwise};
    case DeviceOrientation::portrait:
    case DeviceOrientation::portraitUpsideDown:
      break;
  }
  return {DeviceOrientation::portrait, RotationDirection::instant};
}

bool isRotatedClockwise(const ColorPicture& previousRgb, const ColorPicture& currentRgb) {
  // Turning the current picture back the way it came lands it on the previous one. The colour
  // conversion works per pixel, so each picture is converted once and turned afterwards.
  const ColorPicture previousLab = labFromRgb(previousRgb);
  const ColorPicture currentLab = labFromRgb(currentRgb);
  const float differenceLeft = averageLabDeltaE(previousLab, turned(currentLab, QuarterTurn::counterClockwise));
  const float differenceRight = averageLabDeltaE(previousLab, turned(currentLab, QuarterTurn::clockwise));
  return differenceRight > differenceLeft;  // false for ties and NaN
}

bool isRotatedClockwise(const Nv12View& previous, const Nv12View& current) {
  return isRotatedClockwise(rgbFromNv12(previous, kRotationDetectionScale),
                            rgbFromNv12(current, kRotationDetectionScale));
}

std::optional<OrientationPicture> orientationPicture(const SampleBufferRef& sample) {
  if (!sample || !sample->hasImageBuffer()) return std::nullopt;
  std::shared_ptr<MappedVideoFrame> mapped = sample->mapVideo();
  if (!mapped) return std::nullopt;
  const Nv12View view{mapped->luma(), mapped->lumaStride(), mapped->chroma(), mapped->chromaStride(), mapped->width(),
                      mapped->height()};
  // The mapping keeps the sample's memory readable; the sample itself must outlive the mapping.
  struct Owner {
    SampleBufferRef sample;
    std::shared_ptr<MappedVideoFrame> mapped;
  };
  return OrientationPicture{view, std::make_shared<Owner>(Owner{sample, std::move(mapped)})};
}

}  // namespace rimlo
