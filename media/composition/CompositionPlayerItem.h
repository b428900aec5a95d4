#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

#include "foundation/threading/Future.h"
#include "media/composition/AudioMix.h"
#include "media/composition/CompositionFrameRenderer.h"
#include "media/composition/TrackComposition.h"
#include "media/composition/VideoComposition.h"
#include "media/composition/VideoCompositor.h"

namespace rimlo {

class CompositionPlayer;

// What a player plays of a composition: the tracks, how their frames are drawn, the audio mix
// (none from a recording) and the compositor made for this item, which the player asks for frames.
// The item keeps its own playing position and its decoder, so that an item sought before it goes
// into a player starts there with the frame at that time already decoded.
//
// Thread-safe. The executor (for the compositor's queues and detached seeks) must outlive the
// item; the compositor is configured by whoever made the item before its first frame.
class CompositionPlayerItem {
 public:
  CompositionPlayerItem(TrackComposition tracks, VideoComposition videoComposition, std::optional<AudioMix> audioMix,
                        Executor& executor);
  ~CompositionPlayerItem();
  CompositionPlayerItem(const CompositionPlayerItem&) = delete;
  CompositionPlayerItem& operator=(const CompositionPlayerItem&) = delete;

  const TrackComposition& asset() const { return tracks_; }
  const VideoComposition& videoComposition() const { return videoComposition_; }
  const AudioMix* audioMix() const { return audioMix_ ? &*audioMix_ : nullptr; }
  VideoCompositor* customVideoCompositor() const { return compositor_.get(); }
  Executor& executor() const { return executor_; }

  // The composition's duration.
  MediaTime duration() const { return tracks_.duration(); }
  // Where the item stands: where it was sought to, or where its player left it.
  MediaTime currentTime() const;

  // Destroying the item waits for its detached seeks.
  // Moves an item that is in no player to `time` (clamped to 0 and the duration) and draws the
  // frame there on the executor; completes there with true once it is drawn, with false when a
  // later seek or a player took the item over first. Every frame is drawn at the asked time, so
  // any tolerance is met. For an item in a player, ask the player.
  Future<bool> seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter);

 private:
  friend class CompositionPlayer;

  // The renderer, made on first use. Callers hold renderMutex_.
  CompositionFrameRenderer& renderer();
  void setCurrentTime(MediaTime time);

  const TrackComposition tracks_;
  const VideoComposition videoComposition_;
  const std::optional<AudioMix> audioMix_;
  Executor& executor_;
  const std::unique_ptr<VideoCompositor> compositor_;

  std::mutex renderMutex_;                              // one thread draws at a time
  std::unique_ptr<CompositionFrameRenderer> renderer_;  // guarded by renderMutex_

  mutable std::mutex stateMutex_;        // a leaf
  MediaTime time_ = MediaTime::zero();   // guarded by stateMutex_
  std::uint64_t seeks_ = 0;              // guarded by stateMutex_: bumped by each seek and each player
  CompositionPlayer* player_ = nullptr;  // guarded by stateMutex_: the player holding the item
  std::condition_variable seeksDone_;
  int seekTasks_ = 0;  // guarded by stateMutex_: detached seeks queued or running
};

}  // namespace rimlo
