/*
 * Plays an item's composition with two threads that share a queue under `mutex_`. decodeLoop()
 * starts renders ahead of the position and queues their futures; presentLoop() takes them in
 * order, waits for their time and calls the frame handler. The position comes from the sound at
 * rate 1, otherwise from an anchor: a composition time paired with a clock reading. A seek or a
 * new item goes through restartLocked(), which raises `generation_` so that renders begun earlier
 * are discarded. Functions ending in `Locked` expect the caller to hold `mutex_`.
 */
#include "media/composition/CompositionPlayer.h"

#include <algorithm>
#include <chrono>

namespace rimlo {

namespace {

// Falls back to 1/30 s for an invalid, zero or negative duration, with which decodeLoop() could
// not move forward.
MediaTime frameDurationOf(const CompositionPlayerItem& item) {
  const MediaTime duration = item.videoComposition().frameDuration;
  return duration.isValid && duration > MediaTime::zero() ? duration : MediaTime(1, 30);
}

Clock::Duration toClock(double seconds) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

// How long the presenting thread sleeps at most while the sound leads or a preroll waits for
// the sound: neither tells when it moves on.
constexpr auto kFollowInterval = std::chrono::milliseconds(4);

}  // namespace

CompositionPlayer::CompositionPlayer(Clock& clock, Options options)
    : clock_(clock), options_(std::move(options)), anchorClock_(clock.now()) {
  // The threads start in the body, when the members their loops read have been initialised.
  decoder_ = std::jthread([this](std::stop_token stop) { decodeLoop(stop); });
  presenter_ = std::jthread([this](std::stop_token stop) { presentLoop(stop); });
}

CompositionPlayer::~CompositionPlayer() {
  decoder_.request_stop();
  presenter_.request_stop();
  {
    // The stop requests alone would not end a sleep on the clock, which watches `wake_`. The lock
    // is released before the joins because both loops need it to finish.
    std::lock_guard lock(mutex_);
    wakeLocked();
  }
  decoder_.join();
  presenter_.join();
  std::vector<Promise<bool>> superseded;
  std::lock_guard lock(mutex_);
  sound_.reset();
  if (item_) {
    item_->setCurrentTime(currentTimeLocked());
    std::lock_guard itemLock(item_->stateMutex_);
    item_->player_ = nullptr;
  }
  // Seeks and prerolls still waiting are answered false, so nobody is left waiting for a player
  // that is gone.
  for (auto& waiter : seeks_) waiter.promise.setValue(false);
  for (auto& waiter : prerolls_) waiter.promise.setValue(false);
}

// A stop source fires once, so after ending the presenter's current sleep it is replaced by a
// fresh one for the next. `changed_` reaches the threads that wait on the condition instead.
void CompositionPlayer::wakeLocked() {
  wake_.request_stop();
  wake_ = std::stop_source();
  changed_.notify_all();
}

MediaTime CompositionPlayer::currentTimeLocked() const {
  if (!item_) return MediaTime::zero();
  MediaTime time;
  if (sound_ && rate_ == 1.0) {
    time = sound_->position();
  } else if (rate_ == 0.0 || clock_.now() == anchorClock_) {
    time = anchorTime_;  // exactly: a paused position is where it was put
  } else {
    const double elapsed = std::chrono::duration<double>(clock_.now() - anchorClock_).count();
    // With an anchor at 10 s, rate 2 and 1.5 s gone by on the clock, the position is 10 + 1.5 * 2
    // = 13 s.
    time = anchorTime_ + MediaTime::fromNanoseconds(static_cast<std::int64_t>(elapsed * rate_ * 1e9));
  }
  return std::clamp(time, MediaTime::zero(), item_->duration());
}

// Starts over at `at`, keeping the rate. Clearing `firstShown_` lets one frame appear even when
// paused, and clearing `drawnAny_` lets one be drawn even at the very end. The waiting promises
// are handed to the caller, who completes them after releasing the lock, as their waiters may call
// back into the player.
void CompositionPlayer::restartLocked(MediaTime at, std::vector<Promise<bool>>& superseded) {
  ++generation_;
  anchorTime_ = at;
  anchorClock_ = clock_.now();
  nextTime_ = at;
  queue_.clear();
  firstShown_ = false;
  drawnAny_ = false;
  for (auto& waiter : seeks_) superseded.push_back(std::move(waiter.promise));
  for (auto& waiter : prerolls_) superseded.push_back(std::move(waiter.promise));
  seeks_.clear();
  prerolls_.clear();
  sound_.reset();
  if (item_ && options_.playsSound) {
    sound_ = CompositionSound::make(item_->asset(), at, options_.audioSink);
    if (sound_ && rate_ == 1.0) sound_->play();
  }
  wakeLocked();
}

void CompositionPlayer::replaceCurrentItem(std::shared_ptr<CompositionPlayerItem> item) {
  std::vector<Promise<bool>> superseded;
  {
    std::lock_guard lock(mutex_);
    if (item_ == item) return;
    if (item_) {
      // The outgoing item keeps its position, so it resumes there when it is made current again.
      item_->setCurrentTime(currentTimeLocked());
      std::lock_guard itemLock(item_->stateMutex_);
      item_->player_ = nullptr;
    }
    item_ = std::move(item);
    if (item_) {
      std::lock_guard itemLock(item_->stateMutex_);
      item_->player_ = this;
      ++item_->seeks_;  // a detached seek still running no longer counts
    }
    // Statistics start afresh with a new item; a seek leaves them running.
    statistics_ = {};
    restartLocked(item_ ? item_->currentTime() : MediaTime::zero(), superseded);
  }
  for (auto& promise : superseded) promise.setValue(false);
}

std::shared_ptr<CompositionPlayerItem> CompositionPlayer::currentItem() const {
  std::lock_guard lock(mutex_);
  return item_;
}

double CompositionPlayer::rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

void CompositionPlayer::setRate(double rate) {
  std::vector<Promise<bool>> superseded;
  {
    std::lock_guard lock(mutex_);
    if (rate == rate_) return;
    // The position is read at the old rate and made the new anchor before `rate_` changes.
    // Otherwise the time already played would count at the new rate: 4 s played at rate 1 would
    // jump to 8 s on switching to 2.
    const MediaTime now = currentTimeLocked();
    const double former = rate_;
    anchorTime_ = now;
    anchorClock_ = clock_.now();
    rate_ = rate;
    if (sound_) {
      if (rate == 1.0 && former != 0.0) {
        // The picture ran on the clock at another rate: the sound starts again where it stands.
        sound_.reset();
        sound_ = CompositionSound::make(item_->asset(), now, options_.audioSink);
        if (sound_) sound_->play();
      } else if (rate == 1.0) {
        sound_->play();
      } else {
        sound_->pause();
      }
    }
    // The presenter may be sleeping for a delay worked out at the old rate.
    wakeLocked();
  }
}

MediaTime CompositionPlayer::currentTime() const {
  std::lock_guard lock(mutex_);
  return currentTimeLocked();
}

bool CompositionPlayer::soundLeads() const {
  std::lock_guard lock(mutex_);
  return sound_ != nullptr && rate_ == 1.0;
}

// The tolerances are ignored and the seek goes to the exact time, limited to the item's length; an
// invalid time means 0. The future gives true once the first frame from there has been presented,
// false if another restart comes first.
Future<bool> CompositionPlayer::seek(MediaTime time, MediaTime, MediaTime) {
  Promise<bool> done;
  std::vector<Promise<bool>> superseded;
  {
    std::lock_guard lock(mutex_);
    if (!item_) {
      done.setValue(false);
      return done.future();
    }
    const MediaTime target = std::clamp(time.isValid ? time : MediaTime::zero(), MediaTime::zero(), item_->duration());
    restartLocked(target, superseded);
    // Added after the restart, which would otherwise supersede this seek along with the older
    // ones.
    seeks_.push_back({generation_, done});
  }
  for (auto& promise : superseded) promise.setValue(false);
  return done.future();
}

Future<bool> CompositionPlayer::preroll(double) {
  Promise<bool> done;
  std::vector<Promise<bool>> met;
  {
    std::lock_guard lock(mutex_);
    if (!item_) {
      done.setValue(false);
      return done.future();
    }
    prerolls_.push_back({generation_, done});
    // Checked at once, because everything may be ready already with no further change to come.
    collectPrerollsLocked(met);
    changed_.notify_all();
  }
  for (auto& promise : met) promise.setValue(true);
  return done.future();
}

// A preroll is met when the first frame has been shown, the next one is drawn (or the end is
// reached with nothing queued) and the sound, if there is one, is prerolled.
void CompositionPlayer::collectPrerollsLocked(std::vector<Promise<bool>>& met) {
  if (prerolls_.empty() || !item_ || !firstShown_) return;
  const bool ended = drawnAny_ && nextTime_ >= item_->duration();
  const bool nextDrawn = !queue_.empty() && queue_.front().frame.isReady();
  if (!nextDrawn && !(ended && queue_.empty())) return;
  if (sound_ && !sound_->isPrerolled()) return;
  for (auto& waiter : prerolls_) met.push_back(std::move(waiter.promise));
  prerolls_.clear();
}

void CompositionPlayer::setFrameHandler(std::function<void(const PresentedFrame&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

CompositionPlayer::Statistics CompositionPlayer::statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

void CompositionPlayer::decodeLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::shared_ptr<CompositionPlayerItem> item;
    std::uint64_t generation = 0;
    MediaTime time;
    {
      std::unique_lock lock(mutex_);
      const bool ready = changed_.wait(lock, stop, [&] {
        // Room for at least one frame is assumed, since a read-ahead of 0 would never let this
        // thread draw.
        return item_ && queue_.size() < std::max<std::size_t>(1, options_.readAhead) &&
               (nextTime_ < item_->duration() || !drawnAny_);
      });
      if (!ready) return;
      item = item_;
      generation = generation_;
      // Times step on from the restart position, not from multiples of the frame duration: after a
      // seek to 1.01 s at 1/30 s they are 1.01, 1.043 and so on.
      time = std::min(nextTime_, item_->duration());
      nextTime_ = nextTime_ + frameDurationOf(*item_);
      drawnAny_ = true;
    }
    Future<PixelBuffer> frame;
    try {
      // Rendering holds the item's lock, not the player's, so a slow decode does not block the
      // position or the presenter. The local shared pointer keeps the item alive if it is replaced
      // meanwhile.
      std::lock_guard renderLock(item->renderMutex_);
      frame = item->renderer().render(time);
    } catch (...) {
      // A throw becomes a failed future that takes the frame's place in the queue, and the thread
      // carries on with the next time.
      frame = makeFailedFuture<PixelBuffer>(std::current_exception());
    }
    std::lock_guard lock(mutex_);
    // A seek or a new item came during the render, so this frame belongs to the former position.
    if (generation != generation_) continue;
    queue_.push_back({generation, time, std::move(frame)});
    changed_.notify_all();
  }
}

// Holds the lock except while waiting, sleeping or calling out. After those it starts the loop
// again, as the queue, rate or item may have changed in between.
void CompositionPlayer::presentLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    std::vector<Promise<bool>> met;
    collectPrerollsLocked(met);
    if (!met.empty()) {
      lock.unlock();
      for (auto& promise : met) promise.setValue(true);
      lock.lock();
      continue;
    }
    const bool following = !prerolls_.empty() || (sound_ && rate_ == 1.0);
    // Nothing to present: no item, no queued frame, or a rate of zero or below with the first
    // frame already shown.
    if (!item_ || queue_.empty() || (firstShown_ && rate_ <= 0.0)) {
      if (following) {
        changed_.wait_for(lock, stop, kFollowInterval, [] { return false; });
      } else {
        const std::uint64_t generation = generation_;
        const double rate = rate_;
        const std::size_t queued = queue_.size();
        const bool hadPrerolls = !prerolls_.empty();
        // Compares with values noted under the same lock, so a change made before the wait begins
        // is not missed.
        changed_.wait(lock, stop, [&] {
          return generation_ != generation || rate_ != rate || queue_.size() != queued ||
                 !prerolls_.empty() != hadPrerolls;
        });
      }
      continue;
    }
    // A copy, because a seek may clear the queue while the lock is released below.
    Entry front = queue_.front();
    if (!front.frame.isReady()) {
      lock.unlock();
      front.frame.waitUntilReady(stop);
      lock.lock();
      continue;
    }
    const MediaTime frameDuration = frameDurationOf(*item_);
    bool show = !firstShown_;
    bool late = false;
    double offset = 0.0;
    bool playing = false;
    if (!show) {
      const MediaTime now = currentTimeLocked();
      if (front.time <= now) {
        // With frames at 1.000 s and 1.033 s and the position at 1.040 s, the first is dropped if
        // the second is drawn. If it is not, the first is shown late rather than nothing.
        if (queue_.size() > 1 && queue_[1].frame.isReady() && queue_[1].time <= now) {
          // Its successor is due too: this one is skipped.
          queue_.pop_front();
          ++statistics_.late;
          continue;
        }
        show = true;
        playing = true;
        offset = (now - front.time).seconds();
        // At 1/30 s a frame shown 0.020 s behind is on time, one 0.050 s behind is late.
        late = offset > frameDuration.seconds();
      } else {
        // `rate_` is above zero here, as other rates were handled above. A frame 0.1 s ahead at
        // rate 2 is due in 0.05 s.
        double wait = (front.time - now).seconds() / rate_;
        Clock::Duration delay = toClock(wait);
        if (sound_ && rate_ == 1.0) delay = std::min<Clock::Duration>(delay, kFollowInterval);
        // Taken before unlocking, so a wake that comes between the unlock and the sleep still ends
        // the sleep.
        const std::stop_token wake = wake_.get_token();
        lock.unlock();
        clock_.sleepUntil(clock_.now() + delay, wake);
        lock.lock();
        continue;
      }
    }
    queue_.pop_front();
    const bool first = !firstShown_;
    firstShown_ = true;
    ++statistics_.presented;
    if (late) ++statistics_.late;
    if (playing) statistics_.offsets.push_back(offset);
    std::vector<Promise<bool>> seeks;
    if (first) {
      // Taken under the lock, so a seek arriving during the handler cannot supersede promises this
      // frame fulfils.
      for (auto& waiter : seeks_) seeks.push_back(std::move(waiter.promise));
      seeks_.clear();
    }
    auto handler = handler_;
    changed_.notify_all();  // room for the decoder
    // The handler runs unlocked and may call the player. It is a copy, so one replaced just now
    // can still receive this frame.
    lock.unlock();
    if (handler) {
      PixelBuffer picture;
      try {
        picture = front.frame.get();
      } catch (...) {
        // A frame the compositor failed is shown as missing.
      }
      handler({std::move(picture), front.time});
    }
    // Completed after the handler, so a caller told true knows the picture has been handed over.
    for (auto& promise : seeks) promise.setValue(true);
    lock.lock();
  }
}

}  // namespace rimlo
