#pragma once
#include <memory>
#include <optional>

#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "media/core/SampleBuffer.h"
#include "media/picture/ColorPicture.h"

namespace rimlo {

// Both frames of a size change are compared at this fraction of their size in each direction.
inline constexpr double kRotationDetectionScale = 0.1;

// The orientation a capture starts with, from its first frame's shape alone: wider than tall is
// landscapeRight, anything else portrait.
CaptureDeviceOrientation firstDeviceOrientation(VideoDimensions size);

struct RotationDecision {
  CaptureDeviceOrientation deviceOrientation = CaptureDeviceOrientation::portrait;
  CaptureRotationDirection direction = CaptureRotationDirection::instant;
  friend bool operator==(const RotationDecision&, const RotationDecision&) = default;
};

// Where a device held `current` ends up when its frames change to `newSize`. For a wider-than-tall
// frame `rotatedClockwise` picks the turn; a frame at least as tall as wide is always portrait and
// the direction follows from where it came from (instant from a portrait state).
RotationDecision decideRotation(CaptureDeviceOrientation current, VideoDimensions newSize, bool rotatedClockwise);

// True when the current picture is the previous one turned clockwise: the previous picture is
// closer (mean colour difference) to the current one turned counterclockwise than to it turned
// clockwise. Both are RGB pictures already scaled for comparison; a tie answers false.
bool isRotatedClockwise(const ColorPicture& previousRgb, const ColorPicture& currentRgb);

// The same for two NV12 frames, each scaled by kRotationDetectionScale first. Any thread.
bool isRotatedClockwise(const Nv12View& previous, const Nv12View& current);

// A frame's picture for the orientation rules: the NV12 planes and whatever keeps them readable.
struct OrientationPicture {
  Nv12View view;
  std::shared_ptr<const void> owner;
};

// The picture of a video sample, mapped for reading; none when the sample has no NV12 image.
std::optional<OrientationPicture> orientationPicture(const SampleBufferRef& sample);

}  // namespace rimlo
