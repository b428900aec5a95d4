#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "VidlaneRimlo/capture/ExternalDeviceCapture.h"
#include "media/core/HostClock.h"

namespace rimlo::bench {

// A capture tap that, while measuring, counts the video frames that reach it, the frames lost on
// the way (gaps in their sequence numbers) and how late each one came: from the host-clock time
// `origin` gives for it (a frame it gives none for is left out). Callbacks on the capture's
// threads; the rest from any thread.
class FrameDelayTap final : public ExternalDeviceCaptureDelegate {
 public:
  using Origin = std::function<std::optional<std::int64_t>(const SampleBufferRef& sample)>;

  // Delays from the frame's presentation time: the moment the device showed it.
  static std::optional<std::int64_t> presentationTime(const SampleBufferRef& sample) {
    return sample->presentationTime().nanoseconds();
  }

  explicit FrameDelayTap(Origin origin = presentationTime) : origin_(std::move(origin)) {}

  struct Counts {
    std::uint64_t frames = 0;
    std::uint64_t dropped = 0;
    std::vector<std::int64_t> delaysNs;
  };

  void setMeasuring(bool measuring) {
    std::lock_guard lock(mutex_);
    measuring_ = measuring;
  }
  Counts counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }

  void didOutputVideoSampleBuffer(const SampleBufferRef& sample) override {
    const std::int64_t now = HostClock::now().nanoseconds();
    const std::optional<std::int64_t> from = origin_(sample);
    std::lock_guard lock(mutex_);
    if (!measuring_ || !from) return;
    ++counts_.frames;
    counts_.delaysNs.push_back(now - *from);
    if (auto sequence = sample->sequenceNumber()) {
      if (lastSequence_ && *sequence > *lastSequence_ + 1) counts_.dropped += *sequence - *lastSequence_ - 1;
      lastSequence_ = sequence;
    }
  }
  void didOutputAudioSampleBuffer(const SampleBufferRef&) override {}
  void didChangeOrientation(const CaptureOrientation&) override {}
  void didChangeSampleTiming(const CaptureSampleTimingChange&) override {}

 private:
  const Origin origin_;
  mutable std::mutex mutex_;
  bool measuring_ = false;                     // guarded by mutex_
  Counts counts_;                              // guarded by mutex_
  std::optional<std::uint64_t> lastSequence_;  // guarded by mutex_
};

}  // namespace rimlo::bench
