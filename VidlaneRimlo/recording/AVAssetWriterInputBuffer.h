#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "VidlaneRimlo/recording/RingBuffer.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Subscription.h"
#include "foundation/threading/Future.h"
#include "foundation/threading/SerialQueue.h"
#include "foundation/time/Clock.h"
#include "media/core/SampleBuffer.h"
#include "media/metadata/TimedMetadataGroup.h"
#include "media/writer/AssetWriterInput.h"

namespace rimlo {

namespace recording {

// The logger of the writer input buffers (category "AVAssetWriterInputBuffer").
inline const Logger& inputBufferLogger() {
  static const Logger instance = Logger::kit("AVAssetWriterInputBuffer");
  return instance;
}

// How an item appears in "Failed to append item" lines.
inline std::string describeBufferItem(const SampleBufferRef& sample) {
  if (!sample) return "(null)";
  std::string text = "SampleBuffer(pts: " + sample->presentationTime().logDescription();
  if (const auto& format = sample->formatDescription()) text += ", format: " + format->logDescription();
  return text + ")";
}
template <class T>
std::string describeBufferItem(const T& item) {
  return makeLogArgument(item).text;
}

}  // namespace recording

// The durations of every writer input buffer; tests shorten them.
struct AVAssetWriterInputBufferTimings {
  // How often waitForCompleteFlush() looks again.
  Clock::Duration flushPollInterval = std::chrono::milliseconds(100);
};

// The bounded, order-keeping buffer in front of one writer input. Producers on any thread hand
// it items and never wait; it keeps them in a ring in arrival order, writes them into the input
// whenever the input is ready, drops the oldest when the ring is full, and carries an end marker
// after which the input is marked as finished (items behind it, or after it, are dropped). The
// ring holds only what waits: an input that is ready takes the waiting items before a new one
// joins them.
//
// Threads: append, appendFinishedMarker and waitForCompleteFlush from any thread; every change of
// the ring, every flush and every call of the append handler and of markAsFinished() run on the
// buffer's serial queue "Vidlane.AVAssetWriterInputBuffer.<identifier>". The input's readiness
// reports arrive on its threads; one that arrives on the buffer's own queue flushes in place.
// Lifetime: made with make() and held by its owner; queued work and readiness reports hold it
// weakly and do nothing once it is gone.
template <class T>
class AVAssetWriterInputBuffer : public std::enable_shared_from_this<AVAssetWriterInputBuffer<T>> {
 public:
  struct FinishedMarker {
    friend bool operator==(const FinishedMarker&, const FinishedMarker&) = default;
  };
  using ItemOrMarker = std::variant<T, FinishedMarker>;
  // Writes one item into the input; true when the input took it.
  using AppendHandler = std::function<bool(const T&)>;

  using Timings = AVAssetWriterInputBufferTimings;

  // What became of the items so far.
  struct Statistics {
    std::int64_t written = 0;              // taken by the input
    std::int64_t refused = 0;              // the append handler said no
    std::int64_t droppedOldest = 0;        // overwritten in a full ring
    std::int64_t droppedBehindMarker = 0;  // consumed unwritten behind the marker
    std::ptrdiff_t peakCount = 0;          // the most items the ring held (the end marker is none)
  };

  // `capacity` above 0 (else std::invalid_argument); `pool` runs the queue and the waits'
  // timers, `clock` paces the waits. Both must outlive the buffer.
  static std::shared_ptr<AVAssetWriterInputBuffer> make(std::string identifier, std::ptrdiff_t capacity,
                                                        std::shared_ptr<AssetWriterInput> assetWriterInput,
                                                        AppendHandler appendHandler, Executor& pool, Clock& clock,
                                                        Timings timings = {}) {
    auto buffer = std::make_shared<AVAssetWriterInputBuffer>(Private{}, std::move(identifier), capacity,
                                                             std::move(assetWriterInput), std::move(appendHandler),
                                                             pool, clock, timings);
    // Reports from now on only: the value at this moment is read by the first flush.
    std::weak_ptr<AVAssetWriterInputBuffer> weak = buffer;
    buffer->readinessObservation_ = buffer->assetWriterInput_->readinessChanged.connect([weak] {
      if (auto self = weak.lock()) self->readinessChanged();
    });
    return buffer;
  }

  const std::string& identifier() const { return identifier_; }
  const std::shared_ptr<AssetWriterInput>& assetWriterInput() const { return assetWriterInput_; }
  std::ptrdiff_t capacity() const { return buffer_.capacity(); }
  // Entries in the ring now.
  std::ptrdiff_t count() const { return buffer_.count(); }
  // Entries handed to the buffer and neither written nor dropped yet, those still on their way
  // to the queue included; what a producer reads to see the input falling behind. Any thread.
  std::ptrdiff_t pendingCount() const { return pending_.load(); }
  Statistics statistics() const {
    return Statistics{written_.load(), refused_.load(), droppedOldest_.load(), droppedBehindMarker_.load(),
                      peakCount_.load()};
  }

  // Schedules `item` and returns at once.
  void append(T item) { schedule(ItemOrMarker(std::in_place_index<0>, std::move(item))); }

  // Schedules the end marker (once, after the last append) and returns at once.
  void appendFinishedMarker() {
    recording::inputBufferLogger().info("[%{public}s] Appending input finished marker to buffer.", identifier_);
    schedule(ItemOrMarker(std::in_place_index<1>));
  }

  // Completes once the buffer holds no entry, those scheduled included, checking every
  // flushPollInterval. Fails with CancelledError when cancelled, and with the input's failure()
  // once the input can take nothing more while entries are left (its writer failed).
  Future<void> waitForCompleteFlush() {
    auto wait = std::make_shared<FlushWait>();
    Future<void> future = wait->promise.future();
    std::weak_ptr<FlushWait> weakWait = wait;
    // No other thread knows the wait yet; a cancel from now on ends it at once.
    wait->onCancel.emplace(wait->promise.stopToken(), std::function<void()>([weakWait] {
                             if (auto cancelled = weakWait.lock()) cancelled->end(nullptr, true);
                           }));
    check(wait);
    return future;
  }

 private:
  struct Private {};
  struct FlushWait {
    Promise<void> promise;
    std::mutex mutex;
    TimerHandle timer;                                                  // guarded by mutex
    std::optional<std::stop_callback<std::function<void()>>> onCancel;  // set once, before the wait is shared

    void end(std::exception_ptr error, bool cancelled) {
      {
        std::lock_guard lock(mutex);
        timer.cancel();
      }
      if (cancelled) {
        promise.setException(std::make_exception_ptr(CancelledError()));
      } else if (error) {
        promise.setException(error);
      } else {
        promise.setValue();
      }
    }
  };

 public:
  AVAssetWriterInputBuffer(Private, std::string identifier, std::ptrdiff_t capacity,
                           std::shared_ptr<AssetWriterInput> assetWriterInput, AppendHandler appendHandler,
                           Executor& pool, Clock& clock, Timings timings)
      : assetWriterInput_(std::move(assetWriterInput)),
        appendHandler_(std::move(appendHandler)),
        identifier_(std::move(identifier)),
        queue_("Vidlane.AVAssetWriterInputBuffer." + identifier_, pool),
        buffer_(capacity),
        pool_(pool),
        clock_(clock),
        timings_(timings) {}

 private:
  void schedule(ItemOrMarker entry) {
    ++pending_;
    std::weak_ptr<AVAssetWriterInputBuffer> weak = this->weak_from_this();
    queue_.post([weak, entry = std::move(entry)]() mutable {
      if (auto self = weak.lock()) self->store(std::move(entry));
    });
  }

  // On the queue.
  void store(ItemOrMarker entry) {
    if (markerHandled_) {
      // The input is finished: what comes after its end is consumed unwritten.
      ++droppedBehindMarker_;
      --pending_;
      return;
    }
    // An input that became ready while its report is still on the way takes what waits first,
    // so that the ring never holds this entry on top of those the input is about to take.
    if (buffer_.count() > 0 && assetWriterInput_->isReadyForMoreMediaData()) flush();
    const bool isMarker = entry.index() == 1;
    if (buffer_.isFull()) {
      recording::inputBufferLogger().error("[%{public}s] Buffer full, dropping oldest frame.", identifier_);
      ++droppedOldest_;
      --pending_;
    }
    buffer_.append(std::move(entry));
    const std::ptrdiff_t count = buffer_.count();
    if (isMarker) markerWaiting_ = true;
    // What the ring holds for the input: the items, not the marker.
    const std::ptrdiff_t items = count - (markerWaiting_ ? 1 : 0);
    if (items > peakCount_.load()) peakCount_.store(items);
    if (isMarker)
      recording::inputBufferLogger().notice("[%{public}s] Appended input finished marker to buffer.", identifier_);
    flush();
  }

  // On the queue: writes what the input takes; returns the entries left.
  std::ptrdiff_t flush() {
    flushing_ = true;
    const std::vector<ItemOrMarker> entries = buffer_.elements();
    const std::ptrdiff_t consumed = writeItems(entries);
    buffer_.removeFirst(consumed);
    pending_ -= consumed;
    flushing_ = false;
    return buffer_.count();
  }

  // On the queue: how many entries from the head were consumed.
  std::ptrdiff_t writeItems(const std::vector<ItemOrMarker>& entries) {
    const auto n = static_cast<std::ptrdiff_t>(entries.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const ItemOrMarker& entry = entries[static_cast<std::size_t>(i)];
      if (entry.index() == 1) {
        const auto& logger = recording::inputBufferLogger();
        logger.notice("[%{public}s] Marking assetWriterInput as finished.", identifier_);
        assetWriterInput_->markAsFinished();
        const std::int64_t dropped = n - i - 1;
        logger.notice("[%{public}s] Marked assetWriterInput as finished. Dropping the remaining %ld buffered items.",
                      identifier_, dropped);
        droppedBehindMarker_ += dropped;
        markerHandled_ = true;
        markerWaiting_ = false;
        return n;
      }
      if (!assetWriterInput_->isReadyForMoreMediaData()) return i;
      const T& item = std::get<0>(entry);
      // Consumed whether the input took it or not: a refused item is never tried again.
      if (appendHandler_(item)) {
        ++written_;
      } else {
        ++refused_;
        recording::inputBufferLogger().error("[%{public}s] Failed to append item: %{public}s", identifier_,
                                             recording::describeBufferItem(item));
      }
    }
    return n;
  }

  // On the input's thread, or on the queue itself (a report from inside an append handler).
  void readinessChanged() {
    const auto& logger = recording::inputBufferLogger();
    if (!assetWriterInput_->isReadyForMoreMediaData()) {
      logger.info("[%{public}s] AssetWriterInput NOT ready for more data.", identifier_);
      return;
    }
    logger.info("[%{public}s] Flushing buffer, AssetWriterInput became ready for more data. %ld items in buffer.",
                identifier_, static_cast<std::int64_t>(buffer_.count()));
    std::ptrdiff_t remaining = 0;
    if (queue_.isCurrent()) {
      // Waiting on the queue from the queue would never end. A flush that is running goes on
      // with the next entry and sees the readiness there; otherwise flush here.
      remaining = flushing_ ? buffer_.count() : flush();
    } else {
      queue_.sync([&] { remaining = flush(); });
    }
    logger.notice(
        "[%{public}s] Flushed buffer, AssetWriterInput became ready for more data. %ld items remaining in buffer.",
        identifier_, static_cast<std::int64_t>(remaining));
  }

  void check(const std::shared_ptr<FlushWait>& wait) {
    if (wait->promise.isCancelled()) {
      wait->end(nullptr, true);
      return;
    }
    const auto& logger = recording::inputBufferLogger();
    const std::ptrdiff_t count = pending_.load();
    if (count <= 0) {
      logger.notice("[%{public}s] Complete buffer is flushed.", identifier_);
      wait->end(nullptr, false);
      return;
    }
    if (auto failure = assetWriterInput_->failure()) {
      logger.error("[%{public}s] AssetWriterInput takes nothing more, giving up on %ld items.", identifier_,
                   static_cast<std::int64_t>(count));
      wait->end(failure, false);
      return;
    }
    logger.info("[%{public}s] Waiting for the complete buffer to be flushed, %ld items remaining.", identifier_,
                static_cast<std::int64_t>(count));
    std::weak_ptr<AVAssetWriterInputBuffer> weak = this->weak_from_this();
    std::lock_guard lock(wait->mutex);
    wait->timer = clock_.scheduleAfter(timings_.flushPollInterval, pool_, [weak, wait] {
      if (auto self = weak.lock()) self->check(wait);
    });
  }

  const std::shared_ptr<AssetWriterInput> assetWriterInput_;
  const AppendHandler appendHandler_;
  const std::string identifier_;
  SerialQueue queue_;
  RingBuffer<ItemOrMarker> buffer_;  // changed on queue_ only
  Executor& pool_;
  Clock& clock_;
  const Timings timings_;
  bool flushing_ = false;       // queue_ only
  bool markerWaiting_ = false;  // queue_ only: the end marker is in the ring
  bool markerHandled_ = false;  // queue_ only: the input was marked as finished
  std::atomic<std::ptrdiff_t> pending_{0};
  std::atomic<std::int64_t> written_{0};
  std::atomic<std::int64_t> refused_{0};
  std::atomic<std::int64_t> droppedOldest_{0};
  std::atomic<std::int64_t> droppedBehindMarker_{0};
  std::atomic<std::ptrdiff_t> peakCount_{0};  // written on queue_ only
  // Released first: no report reaches a buffer being destroyed.
  Subscription readinessObservation_;
};

}  // namespace rimlo
