#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "media/composition/CompositionRequest.h"
#include "media/composition/CompositionVideoFrames.h"
#include "media/composition/TrackComposition.h"
#include "media/composition/VideoComposition.h"
#include "media/composition/VideoCompositionRenderContext.h"
#include "media/composition/VideoCompositor.h"

namespace rimlo {

// Asks a compositor for the frames of a composition, one composition time at a time: the
// instruction for the time, the decoded frames of the tracks it requires, a request. What the
// image generator, the reader output and the export share. One thread at a time (the owner's);
// the compositor must outlive it.
class CompositionFrameRenderer {
 public:
  CompositionFrameRenderer(TrackComposition tracks, VideoComposition videoComposition, VideoCompositor& compositor,
                           CompositionVideoFrames::Options decoding = {});

  // The instruction whose range holds `time`. Times before the first instruction take the first
  // (a recording whose session began with a turn has its first frame after 0), times past the
  // last take the last; null when there is none.
  static std::shared_ptr<const VideoCompositionInstruction> instructionAt(const VideoComposition& videoComposition,
                                                                          MediaTime time);

  // The request for `time`, with the frames of the instruction's tracks decoded. An instruction
  // names a track by the composition track's ID or, as a recording's instructions do, by the ID
  // of the recorded track shown in it.
  std::shared_ptr<CompositionRequest> makeRequest(MediaTime time);
  // Makes the request and starts it on the compositor.
  Future<PixelBuffer> render(MediaTime time);

  const TrackComposition& tracks() const { return tracks_; }
  const VideoComposition& videoComposition() const { return videoComposition_; }
  const std::shared_ptr<VideoCompositionRenderContext>& renderContext() const { return renderContext_; }
  // The frames of the first video track, for its frame times and sync points; null without one.
  CompositionVideoFrames* firstVideoFrames();

 private:
  CompositionVideoFrames* framesFor(std::uint32_t trackID);

  const TrackComposition tracks_;
  const VideoComposition videoComposition_;
  VideoCompositor& compositor_;
  const CompositionVideoFrames::Options decoding_;
  const std::shared_ptr<VideoCompositionRenderContext> renderContext_;
  std::map<std::uint32_t, std::unique_ptr<CompositionVideoFrames>> frames_;  // by composition track ID
};

}  // namespace rimlo
