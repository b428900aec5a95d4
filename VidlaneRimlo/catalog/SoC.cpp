#include "VidlaneRimlo/catalog/SoC.h"

#include <array>

namespace rimlo {

namespace {
using enum SoC;
constexpr std::array kAllSoCs = {a8,  a8x, a9_samsung, a9_tsmc, a9x,     a10, a10x, a11, a12, a12x_a12z,
                                 a13, a14, a15,        a16,     a17_pro, m1,  m2,   m3,  m4};
static_assert(kAllSoCs.size() == 19);
}  // namespace

std::optional<SoC> socFromRawValue(int chipID) {
  for (SoC soc : kAllSoCs) {
    if (rawValue(soc) == chipID) return soc;
  }
  return std::nullopt;
}

std::span<const SoC> allSoCs() {
  return kAllSoCs;
}

}  // namespace rimlo
