#include "VidlaneRimlo/catalog/Decimal.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace rimlo {

namespace {
constexpr int kMaxDigits = 18;
constexpr int kMaxExponent = 40;
}  // namespace

Decimal::Decimal(std::int64_t significand, std::int32_t exponent) : significand_(significand), exponent_(exponent) {
  if (significand_ == 0) {
    exponent_ = 0;
    return;
  }
  while (significand_ % 10 == 0) {
    significand_ /= 10;
    ++exponent_;
  }
}

std::optional<Decimal> Decimal::fromString(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t significand = 0;
  int digits = 0;
  int exponent = 0;
  bool sawDigit = false;
  bool sawPoint = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      sawDigit = true;
      if (sawPoint) --exponent;
      if (significand == 0 && c == '0') continue;  // leading zeros carry no digits
      if (++digits > kMaxDigits) {
        // Trailing zeros beyond the limit are harmless; anything else would lose precision.
        if (c != '0') return std::nullopt;
        --digits;
        ++exponent;  // drop the zero, keep its place value
        continue;
      }
      significand = significand * 10 + (c - '0');
    } else if (c == '.' && !sawPoint) {
      sawPoint = true;
    } else {
      break;
    }
  }
  if (!sawDigit) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    ++i;
    int exponentValue = 0;
    const char* begin = text.data() + i;
    const char* end = text.data() + text.size();
    if (begin < end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, exponentValue);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    if (exponentValue > 1000 || exponentValue < -1000) return std::nullopt;
    exponent += exponentValue;
  }
  Decimal result(negative ? -significand : significand, exponent);
  if (result.exponent_ > kMaxExponent || result.exponent_ < -kMaxExponent) return std::nullopt;
  return result;
}

std::optional<Decimal> Decimal::fromDouble(double value) {
  char buffer[64];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return std::nullopt;
  return fromString(std::string_view(buffer, ptr - buffer));
}

std::string Decimal::toString() const {
  const bool negative = significand_ < 0;
  // The magnitude as text; int64's minimum cannot occur (at most 18 digits).
  std::string digits = std::to_string(negative ? -significand_ : significand_);
  std::string text;
  if (exponent_ >= 0) {
    text = digits + std::string(static_cast<std::size_t>(exponent_), '0');
  } else {
    const std::size_t fraction = static_cast<std::size_t>(-exponent_);
    if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
    text = digits.substr(0, digits.size() - fraction) + "." + digits.substr(digits.size() - fraction);
  }
  return negative ? "-" + text : text;
}

double Decimal::toDouble() const {
  // from_chars ignores the process locale, which the GUI toolkit sets from the environment.
  const std::string text = toString();
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::optional<std::int64_t> Decimal::toInteger() const {
  if (exponent_ < 0) return std::nullopt;
  std::int64_t value = significand_;
  for (int i = 0; i < exponent_; ++i) {
    if (value > std::numeric_limits<std::int64_t>::max() / 10 || value < std::numeric_limits<std::int64_t>::min() / 10)
      return std::nullopt;
    value *= 10;
  }
  return value;
}

}  // namespace rimlo
