#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "media/composition/VideoCompositionInstruction.h"
#include "media/core/MediaGeometry.h"

namespace rimlo {

// One instruction of a recording's video composition: a stretch in one orientation, or the tween
// of a turn into it. What the frame compositors read: where the device picture lies in the square
// recorded frame (`contentRect`), the scale from recorded pixels to the model's screen pixels per
// axis (`contentScale`), the device's angle (`deviceRotation`, radians, positive turns the
// picture clockwise in the output) and, in a tween, the angles it turns from. `timeRange`,
// `containsTweening` and `requiredSourceTrackIDs` (the one recorded video track) are those of
// the base. Plain value; immutable once in a composition.
struct ExternalDeviceRecordingCompositionInstruction : VideoCompositionInstruction {
  // A plain instruction: no start turns, no tweening.
  static ExternalDeviceRecordingCompositionInstruction plain(std::uint32_t deviceRecordingTrackID,
                                                             MediaTimeRange timeRange, MediaRect contentRect,
                                                             MediaSize contentScale, double deviceRotation);
  // A tween: the turn from `fromVideoRotation` and `fromDeviceRotation`, with tweening.
  static ExternalDeviceRecordingCompositionInstruction tween(std::uint32_t deviceRecordingTrackID,
                                                             MediaTimeRange timeRange, MediaRect contentRect,
                                                             MediaSize contentScale, double deviceRotation,
                                                             double fromVideoRotation, double fromDeviceRotation);

  std::uint32_t deviceRecordingTrackID = 0;
  MediaRect contentRect;
  MediaSize contentScale;
  double deviceRotation = 0;
  std::optional<double> fromVideoRotation;
  std::optional<double> fromDeviceRotation;
  std::string debugText = "?";

  std::string logDescription() const override;
};

}  // namespace rimlo
