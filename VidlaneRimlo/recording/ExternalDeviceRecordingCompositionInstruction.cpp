#include "VidlaneRimlo/recording/ExternalDeviceRecordingCompositionInstruction.h"

#include <sstream>

namespace rimlo {

ExternalDeviceRecordingCompositionInstruction ExternalDeviceRecordingCompositionInstruction::plain(
    std::uint32_t deviceRecordingTrackID, MediaTimeRange timeRange, MediaRect contentRect, MediaSize contentScale,
    double deviceRotation) {
  ExternalDeviceRecordingCompositionInstruction instruction;
  instruction.timeRange = timeRange;
  instruction.requiredSourceTrackIDs = {deviceRecordingTrackID};
  instruction.deviceRecordingTrackID = deviceRecordingTrackID;
  instruction.contentRect = contentRect;
  instruction.contentScale = contentScale;
  instruction.deviceRotation = deviceRotation;
  return instruction;
}

ExternalDeviceRecordingCompositionInstruction ExternalDeviceRecordingCompositionInstruction::tween(
    std::uint32_t deviceRecordingTrackID, MediaTimeRange timeRange, MediaRect contentRect, MediaSize contentScale,
    double deviceRotation, double fromVideoRotation, double fromDeviceRotation) {
  auto instruction = plain(deviceRecordingTrackID, timeRange, contentRect, contentScale, deviceRotation);
  instruction.fromVideoRotation = fromVideoRotation;
  instruction.fromDeviceRotation = fromDeviceRotation;
  instruction.containsTweening = true;
  return instruction;
}

std::string ExternalDeviceRecordingCompositionInstruction::logDescription() const {
  std::ostringstream text;
  text << "ExternalDeviceRecordingCompositionInstruction(" << debugText << ", timeRange " << timeRange.logDescription()
       << ", track " << deviceRecordingTrackID << ", contentRect " << contentRect.logDescription() << ", contentScale "
       << contentScale.logDescription() << ", deviceRotation " << deviceRotation;
  if (fromVideoRotation) text << ", fromVideoRotation " << *fromVideoRotation;
  if (fromDeviceRotation) text << ", fromDeviceRotation " << *fromDeviceRotation;
  text << ", containsTweening " << (containsTweening ? "true" : "false") << ")";
  return text.str();
}

}  // namespace rimlo
