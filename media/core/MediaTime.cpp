#include "media/core/MediaTime.h"

#include <cmath>
#include <limits>

namespace rimlo {

namespace {

__extension__ typedef __int128 Int128;

// Divides rounding half away from zero.
Int128 divideRounded(Int128 numerator, Int128 denominator) {
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  const Int128 half = denominator / 2;
  const Int128 adjusted = numerator >= 0 ? numerator + half : numerator - half;
  return adjusted / denominator;
}

std::int64_t clampTo64(Int128 value) {
  if (value > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (value < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  if (!std::isfinite(seconds) || timescale <= 0) return invalid();
  return MediaTime(static_cast<std::int64_t>(std::round(seconds * timescale)), timescale);
}

double MediaTime::seconds() const {
  if (!isValid) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(value) / timescale;
}

std::int64_t MediaTime::nanoseconds() const {
  if (!isValid) return 0;
  return clampTo64(divideRounded(static_cast<Int128>(value) * kNanosecondTimescale, timescale));
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale) const {
  if (!isValid || newTimescale <= 0) return invalid();
  if (newTimescale == timescale) return *this;
  return MediaTime(clampTo64(divideRounded(static_cast<Int128>(value) * newTimescale, timescale)), newTimescale);
}

std::string MediaTime::logDescription() const {
  if (!isValid) return "{INVALID}";
  return "{" + std::to_string(value) + "/" + std::to_string(timescale) + " = " + std::to_string(seconds()) + "}";
}

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid || !b.isValid) return a.isValid <=> b.isValid;
  const Int128 left = static_cast<Int128>(a.value) * b.timescale;
  const Int128 right = static_cast<Int128>(b.value) * a.timescale;
  if (left < right) return std::strong_ordering::less;
  if (left > right) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

bool operator==(const MediaTime& a, const MediaTime& b) {
  return (a <=> b) == std::strong_ordering::equal;
}

namespace {
MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) {
  if (!a.isValid || !b.isValid) return MediaTime::invalid();
  const std::int32_t scale = a.timescale >= b.timescale ? a.timescale : b.timescale;
  const MediaTime left = a.convertScale(scale);
  const MediaTime right = b.convertScale(scale);
  return MediaTime(clampTo64(static_cast<Int128>(left.value) + sign * static_cast<Int128>(right.value)), scale);
}
}  // namespace

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
  return combine(a, b, 1);
}
MediaTime operator-(const MediaTime& a, const MediaTime& b) {
  return combine(a, b, -1);
}

}  // namespace rimlo
