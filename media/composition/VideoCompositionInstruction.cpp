/*
 * Writes an instruction as one line of text for logs, with its time range, its track IDs joined by
 * commas and its tweening flag.
 */
#include "media/composition/VideoCompositionInstruction.h"

namespace rimlo {

std::string VideoCompositionInstruction::logDescription() const {
  std::string tracks;
  for (std::uint32_t id : requiredSourceTrackIDs) tracks += (tracks.empty() ? "" : ", ") + std::to_string(id);
  return "VideoCompositionInstruction(timeRange " + timeRange.logDescription() + ", requiredSourceTrackIDs [" + tracks +
         "], containsTweening " + (containsTweening ? "true" : "false") + ")";
}

}  // namespace rimlo
