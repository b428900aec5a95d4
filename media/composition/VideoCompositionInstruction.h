#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/core/MediaTimeRange.h"

namespace rimlo {

// One instruction of a video composition: the stretch of the output it covers and the source
// tracks its compositor reads. A compositor's own instructions derive from it and add what the
// compositor reads. Immutable once in a composition: any thread.
struct VideoCompositionInstruction {
  virtual ~VideoCompositionInstruction() = default;

  MediaTimeRange timeRange;
  std::vector<std::uint32_t> requiredSourceTrackIDs;
  bool containsTweening = false;

  virtual std::string logDescription() const;
};

}  // namespace rimlo
