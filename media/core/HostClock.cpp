#include "media/core/HostClock.h"

namespace rimlo {

MediaTime HostClock::now() {
  return fromSteady(std::chrono::steady_clock::now());
}

MediaTime HostClock::fromSteady(std::chrono::steady_clock::time_point time) {
  return MediaTime::fromNanoseconds(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

std::chrono::steady_clock::time_point HostClock::toSteady(const MediaTime& time) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(time.nanoseconds()));
}

}  // namespace rimlo
