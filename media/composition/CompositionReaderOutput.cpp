/*
 * Hands out composited frames one at a time while keeping the following one in the works. Each
 * copyNextSampleBuffer() takes the frame held in ahead_, asks the renderer for its successor, and
 * then waits for its own result.
 */
#include "media/composition/CompositionReaderOutput.h"

namespace rimlo {

CompositionReaderOutput::CompositionReaderOutput(TrackComposition tracks, VideoComposition videoComposition,
                                                 std::optional<VideoSettings>, Executor& executor)
    : compositor_(videoComposition.customVideoCompositor.make(executor)), duration_(tracks.duration()) {
  renderer_ = std::make_unique<CompositionFrameRenderer>(std::move(tracks), std::move(videoComposition), *compositor_);
}

CompositionReaderOutput::~CompositionReaderOutput() {
  // Reverse member order would destroy the renderer first; this ends the compositor while the
  // renderer is still there.
  compositor_.reset();
}

void CompositionReaderOutput::askAhead() {
  const MediaTime& step = renderer_->videoComposition().frameDuration;
  if (!step.isValid || step <= MediaTime::zero()) return;
  // Multiplying the index keeps rounding from adding up: at 1/30 s, index 2 gives exactly 2/30,
  // and with a duration of 3/30 index 3 ends the output.
  const MediaTime time(nextFrame_ * step.value, step.timescale);
  if (time >= duration_) return;
  ++nextFrame_;
  ahead_.emplace(time, renderer_->render(time));
}

std::optional<CompositionReaderOutput::Frame> CompositionReaderOutput::copyNextSampleBuffer() {
  if (!ahead_) askAhead();
  if (!ahead_) return std::nullopt;
  auto [time, result] = std::move(*ahead_);
  ahead_.reset();
  askAhead();
  // get() may throw, but the successor is already asked for, so a further call goes on with the
  // next frame.
  return Frame{time, result.get()};
}

}  // namespace rimlo
