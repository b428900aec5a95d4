#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "foundation/threading/Future.h"
#include "foundation/time/Clock.h"
#include "media/composition/CompositionPlayerItem.h"
#include "media/composition/CompositionSound.h"
#include "media/composition/VideoFrame.h"

namespace rimlo {

// Plays a CompositionPlayerItem: a decoding thread asks the item's compositor for the frame of
// each output time (one every frame duration, 1/30 s for a recording) and keeps at most
// `readAhead` of them ahead; a presenting thread hands each frame to the frame handler when the
// playing position reaches its time. The position is the sound's: the item's first AAC track plays
// through a GStreamer pipeline (CompositionSound) whose clock leads while the rate is 1.0; without
// sound, or at another rate, the injected clock leads.
//
// Thread-safe. Seek and preroll completions, and the frame handler, run on the player's presenting
// thread: hop to the main queue before touching widgets. Destroying the player stops and joins
// both threads and its sound; its items outlive it or are handed back to it by shared_ptr.
class CompositionPlayer {
 public:
  struct Options {
    std::string audioSink = "autoaudiosink";  // a gst-launch description; tests use "fakesink sync=true"
    bool playsSound = true;
    std::size_t readAhead = 8;
  };

  struct PresentedFrame {
    PixelBuffer picture;  // null when the compositor failed that frame
    MediaTime time;
  };

  // What the player has done since its item was last replaced, for tests and the benchmark.
  struct Statistics {
    std::int64_t presented = 0;
    // Frames shown after their own interval had begun by more than one frame duration, or dropped.
    std::int64_t late = 0;
    // For each frame shown while playing: the playing position then minus the frame's time, seconds.
    std::vector<double> offsets;
  };

  CompositionPlayer(Clock& clock, Options options);
  explicit CompositionPlayer(Clock& clock = Clock::system()) : CompositionPlayer(clock, Options{}) {}
  ~CompositionPlayer();
  CompositionPlayer(const CompositionPlayer&) = delete;
  CompositionPlayer& operator=(const CompositionPlayer&) = delete;

  // Plays `item` from its own current time at the player's rate (null: nothing). The item left
  // behind keeps the position it was left at. Seeks and prerolls still pending complete with false.
  void replaceCurrentItem(std::shared_ptr<CompositionPlayerItem> item);
  std::shared_ptr<CompositionPlayerItem> currentItem() const;

  void play() { setRate(1.0); }
  void pause() { setRate(0.0); }
  double rate() const;
  void setRate(double rate);
  // The playing position, within 0 and the item's duration; zero without an item.
  MediaTime currentTime() const;

  // Moves to `time` (clamped to the item): the next frame shown is the one at `time`, drawn exactly
  // (any tolerance is met). Completes with true once that frame is shown, with false when another
  // seek or item came first or there is no item. The rate stays as it is.
  Future<bool> seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter);
  // Completes with true once the frame at the current position is shown and the one after it is
  // drawn (or the item ends) and the sound holds its first samples, so that playing at `rate`
  // starts at once; false as for seek(). Does not start playing.
  Future<bool> preroll(double rate);

  // Called on the presenting thread with each frame shown, also while paused after a seek.
  void setFrameHandler(std::function<void(const PresentedFrame&)> handler);

  Statistics statistics() const;
  // Whether the sound's clock leads (an item with sound, sound on, rate 1.0).
  bool soundLeads() const;

 private:
  struct Entry {
    std::uint64_t generation = 0;
    MediaTime time;
    Future<PixelBuffer> frame;
  };
  struct Waiter {
    std::uint64_t generation = 0;
    Promise<bool> promise;
  };

  void restartLocked(MediaTime at, std::vector<Promise<bool>>& superseded);
  MediaTime currentTimeLocked() const;
  void wakeLocked();
  void decodeLoop(std::stop_token stop);
  void presentLoop(std::stop_token stop);
  // The prerolls that are met now; called with mutex_ held, completed by the caller outside it.
  void collectPrerollsLocked(std::vector<Promise<bool>>& met);

  Clock& clock_;
  const Options options_;

  mutable std::mutex mutex_;  // the player's state lock; the item's locks and the sound's are taken inside it
  std::condition_variable_any changed_;
  std::shared_ptr<CompositionPlayerItem> item_;         // guarded by mutex_
  std::unique_ptr<CompositionSound> sound_;             // guarded by mutex_
  double rate_ = 0.0;                                   // guarded by mutex_
  MediaTime anchorTime_ = MediaTime::zero();            // guarded by mutex_: the position at anchorClock_
  Clock::TimePoint anchorClock_;                        // guarded by mutex_
  std::uint64_t generation_ = 0;                        // guarded by mutex_: bumped by each seek and item
  MediaTime nextTime_ = MediaTime::zero();              // guarded by mutex_: the next output time to draw
  std::deque<Entry> queue_;                             // guarded by mutex_
  bool firstShown_ = false;                             // guarded by mutex_: this generation's first frame is shown
  bool drawnAny_ = false;                               // guarded by mutex_: this generation asked for a frame
  std::vector<Waiter> seeks_;                           // guarded by mutex_
  std::vector<Waiter> prerolls_;                        // guarded by mutex_
  std::function<void(const PresentedFrame&)> handler_;  // guarded by mutex_
  Statistics statistics_;                               // guarded by mutex_
  std::stop_source wake_;                               // guarded by mutex_: stopped to wake a sleep

  std::jthread decoder_;
  std::jthread presenter_;
};

}  // namespace rimlo
