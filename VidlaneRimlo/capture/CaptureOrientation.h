#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/core/MediaTime.h"

namespace rimlo {

// A frame size in pixels, width then height.
struct VideoDimensions {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const VideoDimensions&, const VideoDimensions&) = default;
};

// How the captured device is held. Raw values are stored in recorded movies.
enum class CaptureDeviceOrientation { portrait, portraitUpsideDown, landscapeRight, landscapeLeft };

// The kind of change that produced an orientation. Raw values are stored in recorded movies.
enum class CaptureRotationDirection { instant, clockwise, counterClockwise };

std::string_view rawValue(CaptureDeviceOrientation orientation);
std::string_view rawValue(CaptureRotationDirection direction);
// The case whose raw value equals `text` exactly, else nothing.
std::optional<CaptureDeviceOrientation> deviceOrientationFromRawValue(std::string_view text);
std::optional<CaptureRotationDirection> rotationDirectionFromRawValue(std::string_view text);

// The device orientation a capture publishes to its taps, valid from the frame at `since`.
struct CaptureOrientation {
  VideoDimensions dimensions;
  CaptureDeviceOrientation deviceOrientation = CaptureDeviceOrientation::portrait;
  CaptureRotationDirection lastRotationDirection = CaptureRotationDirection::instant;
  MediaTime since;
  friend bool operator==(const CaptureOrientation&, const CaptureOrientation&) = default;
};

// Where the captured stream stands in time. Raw values are stored in recorded movies.
enum class CaptureSampleTiming {
  beforeSamples,
  beforeSamplesShortTimeout,
  beforeSamplesLongTimeout,
  recentSamples,
  afterSamplesShortTimeout,
  afterSamplesLongTimeout,
};

std::string_view rawValue(CaptureSampleTiming timing);
std::optional<CaptureSampleTiming> sampleTimingFromRawValue(std::string_view text);

// A sample-timing state and when it began on the host clock (invalid for the before-states).
struct CaptureSampleTimingChange {
  CaptureSampleTiming sampleTiming = CaptureSampleTiming::beforeSamples;
  MediaTime since;
};

}  // namespace rimlo
