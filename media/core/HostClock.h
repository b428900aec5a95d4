#pragma once
#include <chrono>

#include "media/core/MediaTime.h"

namespace rimlo {

// The one monotonic host clock every captured sample is stamped in: CLOCK_MONOTONIC in nanoseconds,
// the same clock as std::chrono::steady_clock, GStreamer's system clock and Clock::system().
class HostClock {
 public:
  static MediaTime now();
  static MediaTime fromSteady(std::chrono::steady_clock::time_point time);
  static std::chrono::steady_clock::time_point toSteady(const MediaTime& time);
};

}  // namespace rimlo
