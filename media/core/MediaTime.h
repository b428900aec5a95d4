#pragma once
#include <compare>
#include <cstdint>
#include <string>

namespace rimlo {

// A rational time: value / timescale seconds. An invalid time compares below every valid one and
// makes every sum or difference invalid. Timescales are positive.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  bool isValid = false;

  constexpr MediaTime() = default;
  constexpr MediaTime(std::int64_t value, std::int32_t timescale)
      : value(value), timescale(timescale), isValid(timescale > 0) {}

  static constexpr MediaTime invalid() { return MediaTime(); }
  static constexpr MediaTime zero() { return MediaTime(0, 1); }
  static constexpr std::int32_t kNanosecondTimescale = 1'000'000'000;
  static MediaTime fromNanoseconds(std::int64_t nanoseconds) { return MediaTime(nanoseconds, kNanosecondTimescale); }
  // Rounds half away from zero into `timescale`.
  static MediaTime fromSeconds(double seconds, std::int32_t timescale);

  // Seconds as a double; NaN when invalid.
  double seconds() const;
  // Nanoseconds, rounded half away from zero; 0 when invalid.
  std::int64_t nanoseconds() const;
  // The same time in another timescale, rounded half away from zero; invalid stays invalid.
  MediaTime convertScale(std::int32_t newTimescale) const;

  std::string logDescription() const;
};

// Exact comparison across timescales (128-bit cross products). Invalid times are equal to each other.
std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
bool operator==(const MediaTime& a, const MediaTime& b);

// Sums and differences keep the timescale when both agree, else use the larger one (rounded).
MediaTime operator+(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a, const MediaTime& b);

}  // namespace rimlo
