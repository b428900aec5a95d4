// Feeds arbitrary bytes to the LZFSE decoder: it must return at most the cap or throw LzfseError.
// Whatever decodes is encoded again and must round-trip.
#include <cstdlib>

#include "foundation/compression/Lzfse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kCap = 1 << 20;
  rimlo::Bytes decoded;
  try {
    decoded = rimlo::lzfse::decode(rimlo::ByteView(data, size), kCap);
  } catch (const rimlo::lzfse::LzfseError&) {
    return 0;
  }
  if (decoded.size() > kCap) std::abort();
  if (rimlo::lzfse::decode(rimlo::lzfse::encode(decoded), kCap) != decoded) std::abort();
  return 0;
}
