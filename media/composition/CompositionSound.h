#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "media/composition/TrackComposition.h"
#include "media/core/GstHandles.h"
#include "media/core/MediaTime.h"

namespace rimlo {

// The sound of a composition from one time on: its first AAC track decoded by libavcodec and
// played through `appsrc ! audioconvert ! audioresample ! <sink>` (the sink a gst-launch
// description: "autoaudiosink", "fakesink sync=true" in tests). The pipeline's clock is the
// playing position: position() is the start time plus the sink's stream position.
//
// Made paused; a feeder thread decodes ahead while appsrc holds at most about half a second.
// Destroying it stops the pipeline (which unblocks the feeder) and joins the feeder. Thread-safe.
// The movie is outside input: a packet that cannot be read or decoded is skipped.
class CompositionSound {
 public:
  // Null when the composition has no AAC track or the pipeline cannot be made (a missing sink is
  // logged to "CompositionPlayer"). `start` lies inside the composition.
  static std::unique_ptr<CompositionSound> make(const TrackComposition& tracks, MediaTime start,
                                                const std::string& sink);
  ~CompositionSound();
  CompositionSound(const CompositionSound&) = delete;
  CompositionSound& operator=(const CompositionSound&) = delete;

  void play();
  void pause();
  // The time on the composition's line the sink plays now; `start` until the first sound plays.
  MediaTime position() const;
  // Whether the sink holds its first sound (or the sound has ended): playing starts at once.
  bool isPrerolled() const;

  struct Packet;
  struct Decoder;

 private:
  CompositionSound(GstElementRef pipeline, GstElementRef source, std::unique_ptr<Decoder> decoder, MediaTime start);
  void feed(std::stop_token stop);

  const GstElementRef pipeline_;
  const GstElementRef source_;
  const std::unique_ptr<Decoder> decoder_;  // on the feeder thread only
  const MediaTime start_;
  std::atomic<bool> ended_{false};
  std::jthread feeder_;
};

}  // namespace rimlo
