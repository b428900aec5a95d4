#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include <QImage>

#include "foundation/threading/Future.h"
#include "media/composition/AudioMix.h"
#include "media/composition/CompositionFrameRenderer.h"

namespace rimlo {

// Still frames of a composition (thumbnails, the editor's placeholder): each drawn by the
// composition's compositor from the frame decoded from the sync sample before it.
//
// The tolerances say how far from the asked time the frame may lie; within them a frame that
// begins at a sync sample is taken, which needs no decoding beyond it. Frames larger than
// `maximumSize` (when set) are scaled down to fit, keeping their proportions.
//
// copyImage() and generateImage() may be called from any thread; generations run one at a time.
// Destroying the generator cancels what it has not drawn and waits for the frame being drawn, so
// nothing finishes into a freed generator; the executor must outlive it.
class CompositionImageGenerator {
 public:
  struct Image {
    QImage image;
    MediaTime actualTime;
  };

  // The compositor is made at once from the video composition's factory, its queues on `executor`.
  CompositionImageGenerator(TrackComposition tracks, VideoComposition videoComposition, Executor& executor);
  ~CompositionImageGenerator();
  CompositionImageGenerator(const CompositionImageGenerator&) = delete;
  CompositionImageGenerator& operator=(const CompositionImageGenerator&) = delete;

  // The compositor this generator draws with; configure it before the first frame.
  VideoCompositor* customVideoCompositor() const { return compositor_.get(); }
  const VideoComposition& videoComposition() const { return renderer_->videoComposition(); }
  // Never set: a generator plays no sound.
  const AudioMix* audioMix() const { return nullptr; }

  // Set before the first generation. Invalid tolerances are unlimited; zero asks for the exact time.
  MediaTime requestedTimeToleranceBefore = MediaTime::zero();
  MediaTime requestedTimeToleranceAfter = MediaTime::zero();
  MediaSize maximumSize;  // zero: the render size

  // The frame at `requestedTime`, on the calling thread. Throws the compositor's error, or
  // CancelledError when the generator is being destroyed.
  Image copyImage(MediaTime requestedTime);
  // The same on the executor.
  Future<Image> generateImage(MediaTime requestedTime);

 private:
  MediaTime chooseTime(MediaTime requestedTime);

  Executor& executor_;
  std::unique_ptr<VideoCompositor> compositor_;
  std::unique_ptr<CompositionFrameRenderer> renderer_;  // guarded by renderMutex_
  std::mutex renderMutex_;                              // one generation at a time
  std::stop_source stop_;
  std::mutex tasksMutex_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;  // guarded by tasksMutex_: generations queued or running
};

}  // namespace rimlo
