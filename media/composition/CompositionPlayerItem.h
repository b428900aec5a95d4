#pragma once
#include <memory>

#include "media/composition/AudioMix.h"
#include "media/composition/TrackComposition.h"
#include "media/composition/VideoComposition.h"
#include "media/composition/VideoCompositor.h"

namespace rimlo {

// What a player plays of a composition: the tracks, how their frames are drawn, the audio mix
// (none from a recording) and the compositor made for this item, which the player asks for frames.
// Plain holder; any thread. The executor (for the compositor's queues) must outlive the item.
class CompositionPlayerItem {
 public:
  CompositionPlayerItem(TrackComposition tracks, VideoComposition videoComposition, std::optional<AudioMix> audioMix,
                        Executor& executor)
      : tracks_(std::move(tracks)),
        videoComposition_(std::move(videoComposition)),
        audioMix_(audioMix),
        compositor_(videoComposition_.customVideoCompositor.make(executor)) {}

  const TrackComposition& asset() const { return tracks_; }
  const VideoComposition& videoComposition() const { return videoComposition_; }
  const AudioMix* audioMix() const { return audioMix_ ? &*audioMix_ : nullptr; }
  VideoCompositor* customVideoCompositor() const { return compositor_.get(); }

 private:
  const TrackComposition tracks_;
  const VideoComposition videoComposition_;
  const std::optional<AudioMix> audioMix_;
  const std::unique_ptr<VideoCompositor> compositor_;
};

}  // namespace rimlo
