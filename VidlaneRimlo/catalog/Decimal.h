#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rimlo {

// An exact decimal number: significand × 10^exponent, kept normalised (no trailing zeros in the
// significand), so equal values compare equal and print the same. Holds sizes such as 9.7 and 12.9
// exactly, which a double cannot.
class Decimal {
 public:
  constexpr Decimal() = default;
  static Decimal fromInteger(std::int64_t value) { return Decimal(value, 0); }

  // Parses plain or scientific decimal text ("11", "12.9", "-0.5", "1e3", "12.90"). Nothing for any
  // other text, or when the value needs more than 18 significant digits or an exponent beyond ±40.
  static std::optional<Decimal> fromString(std::string_view text);
  // The shortest text of a double that reads back as the same double, as a decimal ("9.7" for 9.7).
  static std::optional<Decimal> fromDouble(double value);

  // Shortest plain form: "9.7", "11", "-0.05". Never uses an exponent.
  std::string toString() const;
  double toDouble() const;
  // True when the value has no fractional part.
  bool isInteger() const { return exponent_ >= 0; }
  // The value as an integer when it is one and fits.
  std::optional<std::int64_t> toInteger() const;

  std::int64_t significand() const { return significand_; }
  std::int32_t exponent() const { return exponent_; }

  bool operator==(const Decimal&) const = default;

 private:
  Decimal(std::int64_t significand, std::int32_t exponent);

  std::int64_t significand_ = 0;
  std::int32_t exponent_ = 0;
};

}  // namespace rimlo
