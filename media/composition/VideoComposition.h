#pragma once
#include <memory>
#include <vector>

#include "media/composition/VideoCompositionInstruction.h"
#include "media/composition/VideoCompositor.h"
#include "media/core/MediaGeometry.h"
#include "media/core/MediaTime.h"

namespace rimlo {

// How the frames of a track composition are drawn: one output frame every `frameDuration`, of
// `renderSize`, each by the custom compositor from the instruction covering its time. A plain
// value; copies share the instructions, which never change once here.
struct VideoComposition {
  MediaTime frameDuration;
  MediaSize renderSize;
  std::vector<std::shared_ptr<const VideoCompositionInstruction>> instructions;  // in time order
  VideoCompositorFactory customVideoCompositor;
};

}  // namespace rimlo
