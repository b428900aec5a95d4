/*
 * Turns a composition time into a request that a compositor can draw. render() calls
 * makeRequest(), which picks the instruction with instructionAt() and fetches a frame per required
 * track through framesFor(). The frame readers are made on first use and kept in `frames_`, so
 * successive times reuse them.
 */
#include "media/composition/CompositionFrameRenderer.h"

namespace rimlo {

CompositionFrameRenderer::CompositionFrameRenderer(TrackComposition tracks, VideoComposition videoComposition,
                                                   VideoCompositor& compositor,
                                                   CompositionVideoFrames::Options decoding)
    : tracks_(std::move(tracks)),
      videoComposition_(std::move(videoComposition)),
      compositor_(compositor),
      decoding_(decoding),
      renderContext_(VideoCompositionRenderContext::make(videoComposition_.renderSize)) {
  // The compositor learns the render context before the first request can reach it.
  compositor_.renderContextChanged(renderContext_);
}

// Ranges include their start and exclude their end, and the list is expected in order of start
// time. With instructions over 0-2 s and 3-5 s, 2 s and 2.5 s both give the first, and 7 s gives
// the second.
std::shared_ptr<const VideoCompositionInstruction> CompositionFrameRenderer::instructionAt(
    const VideoComposition& videoComposition, MediaTime time) {
  const auto& instructions = videoComposition.instructions;
  if (instructions.empty()) return nullptr;
  if (time < instructions.front()->timeRange.start) return instructions.front();
  for (const auto& instruction : instructions) {
    if (time >= instruction->timeRange.start && time < instruction->timeRange.end) return instruction;
  }
  // Past the last, or in a gap between two: the latest that began before.
  std::shared_ptr<const VideoCompositionInstruction> latest = instructions.front();
  for (const auto& instruction : instructions) {
    if (instruction->timeRange.start <= time) latest = instruction;
  }
  return latest;
}

// A composition track's own ID wins over a recorded track's ID. If composition track 1 shows
// recorded track 2 and a composition track 2 exists too, ID 2 means the latter. Among several
// tracks showing the same recorded track, the first is taken.
CompositionVideoFrames* CompositionFrameRenderer::framesFor(std::uint32_t trackID) {
  const CompositionTrack* chosen = nullptr;
  for (const CompositionTrack* track : tracks_.tracks(QuickTimeMediaType::video)) {
    if (track->trackID() == trackID) chosen = track;
  }
  if (chosen == nullptr) {
    for (const CompositionTrack* track : tracks_.tracks(QuickTimeMediaType::video)) {
      for (const auto& segment : track->segments()) {
        if (chosen == nullptr && segment.sourceTrack.trackID() == trackID) chosen = track;
      }
    }
  }
  if (chosen == nullptr || chosen->segments().empty()) return nullptr;
  // Keyed by the composition track's ID, not the ID asked for, so both ways of naming a track
  // share one reader. The map keeps ownership of the returned pointer.
  auto& frames = frames_[chosen->trackID()];
  if (!frames) frames = std::make_unique<CompositionVideoFrames>(*chosen, decoding_);
  return frames.get();
}

CompositionVideoFrames* CompositionFrameRenderer::firstVideoFrames() {
  const auto videos = tracks_.tracks(QuickTimeMediaType::video);
  return videos.empty() ? nullptr : framesFor(videos.front()->trackID());
}

// A required track that is not found, has no segments or has no frame at `time` is left out of the
// sources; the request is made anyway. Without an instruction it carries a null instruction and no
// sources.
std::shared_ptr<CompositionRequest> CompositionFrameRenderer::makeRequest(MediaTime time) {
  auto instruction = instructionAt(videoComposition_, time);
  std::map<std::uint32_t, CompositionSourceFrame> sources;
  if (instruction) {
    for (const std::uint32_t trackID : instruction->requiredSourceTrackIDs) {
      CompositionVideoFrames* frames = framesFor(trackID);
      if (frames == nullptr) continue;
      if (auto frame = frames->frameAt(time)) sources[trackID] = CompositionSourceFrame{std::move(frame), nullptr};
    }
  }
  return std::make_shared<CompositionRequest>(time, std::move(instruction), std::move(sources));
}

Future<PixelBuffer> CompositionFrameRenderer::render(MediaTime time) {
  auto request = makeRequest(time);
  // The future has to be taken first, because the next line moves the request away.
  auto result = request->result();
  compositor_.startRequest(std::move(request));
  return result;
}

}  // namespace rimlo
