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
  // Turning the current picture back the way it came lands it on the previous one.
  const ColorPicture turnedLeft = turned(currentRgb, QuarterTurn::counterClockwise);
  const ColorPicture turnedRight = turned(currentRgb, QuarterTurn::clockwise);
  const float differenceLeft = averageDeltaE(previousRgb, turnedLeft);
  const float differenceRight = averageDeltaE(previousRgb, turnedRight);
  return differenceRight > differenceLeft;  // false for ties and NaN
}

bool isRotatedClockwise(const Nv12View& previous, const Nv12View& current) {
  return isRotatedClockwise(rgbFromNv12(previous, kRotationDetectionScale),
                            rgbFromNv12(current, kRotationDetectionScale));
}

}  // namespace rimlo
