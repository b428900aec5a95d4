#pragma once
// Pieces of the LZFSE stream format shared by the block coders. Internal to the codec; callers use Lzfse.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/Bytes.h"
#include "foundation/compression/Lzfse.h"

namespace rimlo::lzfse::detail {

// Block magics, little-endian "bvx?".
constexpr std::uint32_t kEndOfStreamMagic = 0x24787662;  // "bvx$"
constexpr std::uint32_t kRawMagic = 0x2d787662;          // "bvx-"
constexpr std::uint32_t kFseV1Magic = 0x31787662;        // "bvx1": entropy-coded, plain frequency tables
constexpr std::uint32_t kFseV2Magic = 0x32787662;        // "bvx2": entropy-coded, packed header and tables
constexpr std::uint32_t kLzvnMagic = 0x6e787662;         // "bvxn"

// The block kinds the encoder can write; tests use them to build streams of one kind.
enum class BlockKind { raw, lzvn, fseV1, fseV2 };

// One LZ command: `literalLength` bytes copied from the input, then `matchLength` bytes copied from
// `distance` bytes back in the output. The last command of a block may have no match.
struct Command {
  std::uint32_t literalLength = 0;
  std::uint32_t matchLength = 0;
  std::uint32_t distance = 0;
};

// One block of `kind` holding `block`, magic included, without the end-of-stream block. The
// entropy-coded kinds take at most kMaxEntropyBlockBytes (LzfseEntropy.h).
Bytes encodeBlock(ByteView block, BlockKind kind);

inline std::uint32_t loadU32(ByteView in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
         static_cast<std::uint32_t>(in[at + 2]) << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}
inline std::uint64_t loadU64(ByteView in, std::size_t at) {
  return static_cast<std::uint64_t>(loadU32(in, at)) | static_cast<std::uint64_t>(loadU32(in, at + 4)) << 32;
}
inline void putU16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void putU32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void putU64(Bytes& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The output of a whole stream while one block decodes into it. Every write is checked against the
// block's declared end, which the framing has already checked against the caller's cap; matches may
// reach back into earlier blocks but never before the first byte.
class BlockOutput {
 public:
  BlockOutput(Bytes& out, std::size_t blockBytes) : out_(out), end_(out.size() + blockBytes) {}

  void appendLiterals(const std::uint8_t* from, std::size_t count) {
    if (count > end_ - out_.size()) throw LzfseError("block decodes past its declared size");
    out_.insert(out_.end(), from, from + count);
  }
  void appendMatch(std::size_t distance, std::size_t count) {
    if (count == 0) return;
    if (distance == 0 || distance > out_.size()) throw LzfseError("match distance outside the output");
    if (count > end_ - out_.size()) throw LzfseError("block decodes past its declared size");
    const std::size_t start = out_.size();
    out_.resize(start + count);
    std::uint8_t* data = out_.data();
    // Byte by byte: a match may overlap the bytes it is producing.
    for (std::size_t i = 0; i < count; ++i) data[start + i] = data[start + i - distance];
  }
  bool complete() const { return out_.size() == end_; }

 private:
  Bytes& out_;
  std::size_t end_;
};

}  // namespace rimlo::lzfse::detail
