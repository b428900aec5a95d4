/*
 * Draws single images of a composition, on the calling thread or on an executor. generateImage()
 * posts a task that calls copyImage(), which moves the time to a sync sample if the tolerances
 * allow, renders it and scales the result. `renderMutex_` guards the renderer and compositor,
 * while `tasks_` counts posted work so that the destructor can wait for it.
 */
#include "media/composition/CompositionImageGenerator.h"

#include <algorithm>

#include "media/composition/AudioMix.h"

namespace rimlo {

// The compositor is made before the body moves `videoComposition` into the renderer, which keeps a
// reference to that compositor.
CompositionImageGenerator::CompositionImageGenerator(TrackComposition tracks, VideoComposition videoComposition,
                                                     Executor& executor)
    : executor_(executor), compositor_(videoComposition.customVideoCompositor.make(executor)) {
  renderer_ = std::make_unique<CompositionFrameRenderer>(std::move(tracks), std::move(videoComposition), *compositor_);
}

CompositionImageGenerator::~CompositionImageGenerator() {
  stop_.request_stop();
  {
    // Generations check the stop under this lock before they reach the compositor. Its queues go
    // with it: the request being drawn ends first, those not started finish cancelled.
    std::lock_guard render(renderMutex_);
    compositor_.reset();
  }
  std::unique_lock lock(tasksMutex_);
  tasksDone_.wait(lock, [&] { return tasks_ == 0; });
}

// Looks at the first video track alone. If no sync sample lies within the tolerances, the
// requested time is used unchanged.
MediaTime CompositionImageGenerator::chooseTime(MediaTime requestedTime) {
  CompositionVideoFrames* frames = renderer_->firstVideoFrames();
  if (frames == nullptr) return requestedTime;
  const bool unlimitedBefore = !requestedTimeToleranceBefore.isValid;
  const bool unlimitedAfter = !requestedTimeToleranceAfter.isValid;
  if (!unlimitedBefore && !unlimitedAfter && requestedTimeToleranceBefore == MediaTime::zero() &&
      requestedTimeToleranceAfter == MediaTime::zero()) {
    return requestedTime;
  }
  // The nearest frame that begins at a sync sample, inside the tolerances.
  const CompositionTrack* track = renderer_->tracks().tracks(QuickTimeMediaType::video).front();
  std::optional<MediaTime> best;
  for (const auto& segment : track->segments()) {
    const QuickTimeTrack& t = segment.sourceTrack.track();
    for (const auto& sample : t.samples) {
      if (!sample.isSync) continue;
      const MediaTime source = t.time(sample.presentationTime);
      // A sample outside the segment's source range is cut from the composition and cannot be
      // chosen.
      if (source < segment.sourceRange.start || source >= segment.sourceRange.end) continue;
      // For a segment that places source 10-15 s at composition time 4 s, a sync sample at 12 s is
      // shown at 4 + (12 - 10) = 6 s.
      const MediaTime at = segment.compositionStart + (source - segment.sourceRange.start);
      if (!unlimitedBefore && at < requestedTime - requestedTimeToleranceBefore) continue;
      if (!unlimitedAfter && at > requestedTime + requestedTimeToleranceAfter) continue;
      const auto distance = [&](MediaTime m) { return m < requestedTime ? requestedTime - m : m - requestedTime; };
      // On a tie the sample met first stays: for a request at 6 s, a sync sample at 5 s is kept
      // over a later one at 7 s.
      if (!best || distance(at) < distance(*best)) best = at;
    }
  }
  return best.value_or(requestedTime);
}

CompositionImageGenerator::Image CompositionImageGenerator::copyImage(MediaTime requestedTime) {
  if (stop_.stop_requested()) throw CancelledError();
  Future<PixelBuffer> rendered;
  Image result;
  {
    std::lock_guard lock(renderMutex_);
    // Checked again under the lock, since the destructor may have freed the compositor while this
    // call waited for it.
    if (stop_.stop_requested()) throw CancelledError();
    result.actualTime = chooseTime(requestedTime);
    rendered = renderer_->render(result.actualTime);
  }
  // Waits outside the lock, so other calls can start their requests meanwhile. A failed render
  // throws here.
  const PixelBuffer frame = rendered.get();
  QImage image = frame->copy();
  const QSize limit(static_cast<int>(maximumSize.width), static_cast<int>(maximumSize.height));
  // A limit with either side below 1 is ignored. A 1920x1080 frame with a limit of 640x640 becomes
  // 640x360.
  if (limit.width() > 0 && limit.height() > 0 && (image.width() > limit.width() || image.height() > limit.height())) {
    image = image.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  result.image = std::move(image);
  return result;
}

Future<CompositionImageGenerator::Image> CompositionImageGenerator::generateImage(MediaTime requestedTime) {
  {
    // Counted before posting, so the destructor cannot see zero while the task is still queued.
    std::lock_guard lock(tasksMutex_);
    ++tasks_;
  }
  Promise<Image> promise;
  executor_.post([this, promise, requestedTime] {
    try {
      if (promise.isCancelled()) throw CancelledError();
      promise.setValue(copyImage(requestedTime));
    } catch (...) {
      promise.setException(std::current_exception());
    }
    // The task uses no member after this block. Notifying under the lock keeps the condition
    // variable alive until the call is done.
    std::lock_guard lock(tasksMutex_);
    if (--tasks_ == 0) tasksDone_.notify_all();
  });
  return promise.future();
}

}  // namespace rimlo
