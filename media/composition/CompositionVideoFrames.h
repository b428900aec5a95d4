#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "media/composition/TrackComposition.h"
#include "media/core/FfmpegHandles.h"
#include "media/quicktime/FileSource.h"

namespace rimlo {

// The decoded pictures of one video track of a track composition, asked for by composition
// time: our reader's samples into libavcodec's HEVC decoder. The frame for a time is the one
// whose presentation interval holds it; times before the track's first segment take its first
// frame, times after the last its last. Asking in increasing order decodes each sample once;
// going back, or jumping past a sync sample, starts again from the sync sample before the frame.
//
// One thread at a time (the owner's). The movie is outside input: a sample that cannot be read
// or decoded is skipped. Throws std::runtime_error from the constructor when the track's
// description does not open the decoder.
class CompositionVideoFrames {
 public:
  struct Options {
    int decoderThreads = 1;  // frame threads of the decoder; 0: as many as libavcodec picks
  };

  CompositionVideoFrames(const CompositionTrack& track, Options options);
  ~CompositionVideoFrames();
  CompositionVideoFrames(const CompositionVideoFrames&) = delete;
  CompositionVideoFrames& operator=(const CompositionVideoFrames&) = delete;

  // The frame for `compositionTime`; null when the track has none (no samples, nothing decodes).
  std::shared_ptr<const AVFrame> frameAt(MediaTime compositionTime);
  // The presentation time on the composition's time line of the frame frameAt() gave last.
  MediaTime lastFrameTime() const { return lastFrameTime_; }

  // The composition times at which the track's frames begin, in order (one per sample shown).
  std::vector<MediaTime> frameTimes() const;

 private:
  struct Sample {
    std::int64_t presentation = 0;  // ticks of the track's timescale
    std::size_t decodeIndex = 0;
  };
  struct Decoded {
    std::int64_t presentation = 0;
    std::shared_ptr<const AVFrame> frame;
  };

  const CompositionTrackSegment& segmentAt(MediaTime compositionTime) const;
  void openDecoder(const MovieAssetTrack& track);
  void restartAt(std::size_t decodeIndex);
  // Moves the decoder on by one step; false at the end of the samples or on a broken decoder.
  bool decodeMore();

  const std::vector<CompositionTrackSegment> segments_;
  const Options options_;
  const MovieAssetTrack* openTrack_ = nullptr;  // the source track the decoder is open for
  std::shared_ptr<const FileSource> source_;
  OwnedCodecContext decoder_;
  OwnedFrame received_;
  std::vector<Sample> byPresentation_;  // the samples of openTrack_, by presentation time
  std::size_t nextDecode_ = 0;          // the next sample to send, in decode order
  bool flushed_ = false;                // the end was sent to the decoder
  bool open_ = false;                   // something was sent since the last restart
  std::deque<Decoded> pending_;         // decoded, not yet handed out, in presentation order
  std::optional<Decoded> current_;      // the frame handed out last
  MediaTime lastFrameTime_;
};

}  // namespace rimlo
