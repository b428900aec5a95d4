#pragma once
#include <memory>
#include <optional>

#include "media/composition/AudioMix.h"
#include "media/composition/CompositionFrameRenderer.h"

namespace rimlo {

// The composited frames of a composition's video tracks, in order: one every frame duration from
// 0 up to the composition's duration, each drawn by the composition's compositor. The next frame
// is asked for while the caller holds the current one, so decoding and drawing overlap.
//
// One reading thread; the executor (for the compositor's queues) must outlive the output.
// Destroying it ends the frames being drawn first.
class CompositionReaderOutput {
 public:
  struct Frame {
    MediaTime time;
    PixelBuffer picture;
  };
  // What the frames are asked in; only our pictures' format is offered.
  struct VideoSettings {};

  CompositionReaderOutput(TrackComposition tracks, VideoComposition videoComposition,
                          std::optional<VideoSettings> videoSettings, Executor& executor);
  ~CompositionReaderOutput();
  CompositionReaderOutput(const CompositionReaderOutput&) = delete;
  CompositionReaderOutput& operator=(const CompositionReaderOutput&) = delete;

  VideoCompositor* customVideoCompositor() const { return compositor_.get(); }
  const VideoComposition& videoComposition() const { return renderer_->videoComposition(); }
  const AudioMix* audioMix() const { return nullptr; }

  // The next frame; none after the last. Throws the compositor's error for a frame it fails.
  std::optional<Frame> copyNextSampleBuffer();

 private:
  void askAhead();

  std::unique_ptr<VideoCompositor> compositor_;
  std::unique_ptr<CompositionFrameRenderer> renderer_;
  const MediaTime duration_;
  std::int64_t nextFrame_ = 0;  // the index of the next frame to ask for
  std::optional<std::pair<MediaTime, Future<PixelBuffer>>> ahead_;
};

}  // namespace rimlo
