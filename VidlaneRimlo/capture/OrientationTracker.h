#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "VidlaneRimlo/capture/DeviceOrientation.h"
#include "VidlaneRimlo/capture/OrientationDetection.h"
#include "VidlaneRimlo/capture/PublicationOrder.h"
#include "foundation/threading/Executor.h"
#include "media/picture/ColorPicture.h"

namespace rimlo {

// An orientation value: for which frame size it holds, how the device is held, what kind of change
// produced it, and the presentation time of the frame from which it holds.
template <class Time>
struct BasicOrientation {
  VideoDimensions dimensions;
  DeviceOrientation deviceOrientation = DeviceOrientation::portrait;
  RotationDirection lastRotationDirection = RotationDirection::instant;
  Time since{};
  friend bool operator==(const BasicOrientation&, const BasicOrientation&) = default;
};

// The orientation of one capture. The first frame sets it from its shape; every later change of
// the frame size starts one detection on `pool` that compares the last frame of the old size with
// the first frame of the new size. A detection for a further size cancels the running one, which
// then publishes nothing. `publish` is called inside `order`, so values reach the taps in the order
// they are assigned, on the video queue (first value) or the detection's thread (later values).
template <class Time>
class OrientationTracker {
 public:
  using Orientation = BasicOrientation<Time>;
  using Publish = std::function<void(const Orientation&)>;

  OrientationTracker(Executor& pool, Publish publish, PublicationOrder order = makeMutexPublicationOrder())
      : pool_(pool), state_(std::make_shared<State>()) {
    state_->publish = std::move(publish);
    state_->order = std::move(order);
  }
  // A detection still running publishes nothing after this.
  ~OrientationTracker() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->stop.request_stop();
  }
  OrientationTracker(const OrientationTracker&) = delete;
  OrientationTracker& operator=(const OrientationTracker&) = delete;

  // The orientation steps for one video frame of `size` at `presentationTime`, on the video queue
  // after the frame went to the taps. `previous` is the last frame kept before this one.
  void frameArrived(VideoDimensions size, const Time& presentationTime, const std::optional<OrientationPicture>& previous,
                    const std::optional<OrientationPicture>& current) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (!state.orientation) {
      lock.unlock();
      state.order([&] {
        std::unique_lock assigning(state.mutex);
        if (state.orientation) return;
        state.orientation = Orientation{size, firstDeviceOrientation(size), RotationDirection::instant, presentationTime};
        const Orientation first = *state.orientation;
        assigning.unlock();
        state.publish(first);
      });
      lock.lock();
    }
    if (state.closed || state.orientation->dimensions == size) return;
    if (state.marker && state.marker->size == size) return;
    if (!previous || previous->view.isEmpty() || !current || current->view.isEmpty()) return;
    const std::uint64_t generation = ++state.generation;
    state.marker = Marker{size, generation};
    state.stop.request_stop();
    state.stop = std::stop_source();
    ++state.detectionsStarted;
    std::stop_token stop = state.stop.get_token();
    lock.unlock();
    pool_.post([state = state_, generation, stop, previous = *previous, current = *current, presentationTime] {
      detect(*state, generation, stop, previous, current, presentationTime);
    });
  }

  // The value last assigned; none before the first frame.
  std::optional<Orientation> orientation() const {
    std::lock_guard lock(state_->mutex);
    return state_->orientation;
  }
  // The frame size of the detection under way, if any.
  std::optional<VideoDimensions> detectionUnderWay() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->marker) return std::nullopt;
    return state_->marker->size;
  }
  // How many detections were started so far.
  std::uint64_t detectionsStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->detectionsStarted;
  }

 private:
  struct Marker {
    VideoDimensions size;
    std::uint64_t generation = 0;
  };
  struct State {
    std::mutex mutex;  // never held while publishing
    Publish publish;
    PublicationOrder order;
    std::optional<Orientation> orientation;  // guarded by mutex
    std::optional<Marker> marker;            // guarded by mutex
    std::uint64_t generation = 0;            // guarded by mutex
    std::uint64_t detectionsStarted = 0;     // guarded by mutex
    std::stop_source stop;                   // guarded by mutex; the running detection's
    bool closed = false;                     // guarded by mutex
  };

  static void detect(State& state, std::uint64_t generation, const std::stop_token& stop,
                     const OrientationPicture& previous, const OrientationPicture& current, const Time& since) {
    const bool rotatedClockwise = isRotatedClockwise(previous.view, current.view);
    state.order([&] {
      std::unique_lock lock(state.mutex);
      // A newer detection clears the marker when it ends; clearing it here would let the next
      // frame of the newer size start a second detection for it.
      if (state.marker && state.marker->generation == generation) state.marker.reset();
      if (stop.stop_requested() || state.closed || generation != state.generation || !state.orientation) return;
      const VideoDimensions size{current.view.width, current.view.height};
      const RotationDecision decision = decideRotation(state.orientation->deviceOrientation, size, rotatedClockwise);
      state.orientation = Orientation{size, decision.deviceOrientation, decision.direction, since};
      const Orientation value = *state.orientation;
      lock.unlock();
      state.publish(value);
    });
  }

  Executor& pool_;
  std::shared_ptr<State> state_;
};

}  // namespace rimlo
