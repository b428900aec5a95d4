#include "VidlaneRimlo/capture/OrientationDetection.h"

namespace rimlo {

CaptureDeviceOrientation firstDeviceOrientation(VideoDimensions size) {
  return size.height < size.width ? CaptureDeviceOrientation::landscapeRight : CaptureDeviceOrientation::portrait;
}

RotationDecision decideRotation(CaptureDeviceOrientation current, VideoDimensions newSize, bool rotatedClockwise) {
  if (newSize.height < newSize.width) {
    const CaptureRotationDirection direction =
        rotatedClockwise ? CaptureRotationDirection::clockwise : CaptureRotationDirection::counterClockwise;
    switch (current) {
      case CaptureDeviceOrientation::portrait:
        return {rotatedClockwise ? CaptureDeviceOrientation::landscapeLeft : CaptureDeviceOrientation::landscapeRight,
                direction};
      case CaptureDeviceOrientation::portraitUpsideDown:
        return {rotatedClockwise ? CaptureDeviceOrientation::landscapeRight : CaptureDeviceOrientation::landscapeLeft,
                direction};
      case CaptureDeviceOrientation::landscapeRight:
        return {rotatedClockwise ? CaptureDeviceOrientation::portrait : CaptureDeviceOrientation::portraitUpsideDown,
                direction};
      case CaptureDeviceOrientation::landscapeLeft:
        return {rotatedClockwise ? CaptureDeviceOrientation::portraitUpsideDown : CaptureDeviceOrientation::portrait,
                direction};
    }
  }
  switch (current) {
    case CaptureDeviceOrientation::landscapeRight:
      return {CaptureDeviceOrientation::portrait, CaptureRotationDirection::clockwise};
    case CaptureDeviceOrientation::landscapeLeft:
      return {CaptureDeviceOrientation::portrait, CaptureRotationDirection::counterClockwise};
    case CaptureDeviceOrientation::portrait:
    case CaptureDeviceOrientation::portraitUpsideDown:
      break;
  }
  return {CaptureDeviceOrientation::portrait, CaptureRotationDirection::instant};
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
  const Nv12View view{mapped->luma(),         mapped->lumaStride(), mapped->chroma(),
                      mapped->chromaStride(), mapped->width(),      mapped->height()};
  // The mapping keeps the sample's memory readable; the sample itself must outlive the mapping.
  struct Owner {
    SampleBufferRef sample;
    std::shared_ptr<MappedVideoFrame> mapped;
  };
  return OrientationPicture{view, std::make_shared<Owner>(Owner{sample, std::move(mapped)})};
}

}  // namespace rimlo
