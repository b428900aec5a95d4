#include "media/composition/CompositionPlayerItem.h"

#include <algorithm>

namespace rimlo {

CompositionPlayerItem::CompositionPlayerItem(TrackComposition tracks, VideoComposition videoComposition,
                                             std::optional<AudioMix> audioMix, Executor& executor)
    : tracks_(std::move(tracks)),
      videoComposition_(std::move(videoComposition)),
      audioMix_(audioMix),
      executor_(executor),
      compositor_(videoComposition_.customVideoCompositor.make(executor)) {}

CompositionPlayerItem::~CompositionPlayerItem() {
  std::unique_lock lock(stateMutex_);
  seeksDone_.wait(lock, [&] { return seekTasks_ == 0; });
}

MediaTime CompositionPlayerItem::currentTime() const {
  std::lock_guard lock(stateMutex_);
  return time_;
}

void CompositionPlayerItem::setCurrentTime(MediaTime time) {
  std::lock_guard lock(stateMutex_);
  time_ = time;
}

CompositionFrameRenderer& CompositionPlayerItem::renderer() {
  if (!renderer_) {
    // The player decodes one stream at a time: let libavcodec pick its frame threads.
    renderer_ = std::make_unique<CompositionFrameRenderer>(tracks_, videoComposition_, *compositor_,
                                                           CompositionVideoFrames::Options{0});
  }
  return *renderer_;
}

Future<bool> CompositionPlayerItem::seek(MediaTime time, MediaTime, MediaTime) {
  const MediaTime target = std::clamp(time.isValid ? time : MediaTime::zero(), MediaTime::zero(), duration());
  std::uint64_t seek = 0;
  {
    std::lock_guard lock(stateMutex_);
    time_ = target;
    seek = ++seeks_;
    ++seekTasks_;
  }
  Promise<bool> done;
  executor_.post([this, target, seek, done] {
    bool current = false;
    {
      std::lock_guard lock(stateMutex_);
      current = seeks_ == seek && player_ == nullptr;
    }
    if (current) {
      try {
        std::lock_guard lock(renderMutex_);
        renderer().render(target).get();
      } catch (...) {
        // A frame that cannot be drawn is the player's to show as missing; the position is set.
      }
    }
    bool finished = false;
    {
      std::lock_guard lock(stateMutex_);
      finished = current && seeks_ == seek && player_ == nullptr;
    }
    // Completed before the count drops: the item may go as soon as it does.
    done.setValue(finished);
    std::lock_guard lock(stateMutex_);
    if (--seekTasks_ == 0) seeksDone_.notify_all();
  });
  return done.future();
}

}  // namespace rimlo
