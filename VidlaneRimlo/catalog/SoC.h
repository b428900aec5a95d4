#pragma once
#include <optional>
#include <span>

namespace rimlo {

// Apple chips; the value of each case is the chip ID (decimal) a device reports.
enum class SoC : int {
  a8 = 7000,
  a8x = 7001,
  a9_samsung = 8000,
  a9_tsmc = 8003,
  a9x = 8001,
  a10 = 8010,
  a10x = 8011,
  a11 = 8015,
  a12 = 8020,
  a12x_a12z = 8027,
  a13 = 8030,
  a14 = 8101,
  a15 = 8110,
  a16 = 8120,
  a17_pro = 8130,
  m1 = 8103,
  m2 = 8112,
  m3 = 8122,
  m4 = 8132,
};

// The chip ID of a chip.
constexpr int rawValue(SoC soc) {
  return static_cast<int>(soc);
}
// The chip with exactly this chip ID; nothing for any other number.
std::optional<SoC> socFromRawValue(int chipID);
// The 19 chips in declaration order.
std::span<const SoC> allSoCs();

}  // namespace rimlo
