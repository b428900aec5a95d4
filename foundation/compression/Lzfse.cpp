#include "foundation/compression/Lzfse.h"

#include <cstring>

namespace rimlo::lzfse {

namespace {
constexpr std::uint32_t kEndOfStream = 0x24787662;  // "bvx$"
constexpr std::uint32_t kRaw = 0x2d787662;          // "bvx-"

void putU32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
std::uint32_t getU32(ByteView in, std::size_t at) {
  if (at + 4 > in.size()) throw LzfseError("truncated block header");
  return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (static_cast<std::uint32_t>(in[at + 3]) << 24);
}
}  // namespace

Bytes encode(ByteView input) {
  Bytes out;
  if (!input.empty()) {
    putU32(out, kRaw);
    putU32(out, static_cast<std::uint32_t>(input.size()));
    out.insert(out.end(), input.begin(), input.end());
  }
  putU32(out, kEndOfStream);
  return out;
}

Bytes decode(ByteView input, std::size_t maxOutputBytes) {
  Bytes out;
  std::size_t at = 0;
  for (;;) {
    const std::uint32_t magic = getU32(input, at);
    at += 4;
    if (magic == kEndOfStream) return out;
    if (magic != kRaw) throw LzfseError("unsupported block");
    const std::uint32_t size = getU32(input, at);
    at += 4;
    if (size > input.size() - at) throw LzfseError("truncated raw block");
    if (size > maxOutputBytes - out.size()) throw LzfseError("output exceeds the cap");
    out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
}

}  // namespace rimlo::lzfse
