#include "foundation/compression/Lzfse.h"

#include <algorithm>

#include "foundation/compression/LzMatcher.h"
#include "foundation/compression/LzfseEntropy.h"
#include "foundation/compression/LzfseFormat.h"
#include "foundation/compression/Lzvn.h"

namespace rimlo::lzfse {

namespace detail {

Bytes encodeBlock(ByteView block, BlockKind kind) {
  Bytes out;
  switch (kind) {
    case BlockKind::raw:
      putU32(out, kRawMagic);
      putU32(out, static_cast<std::uint32_t>(block.size()));
      out.insert(out.end(), block.begin(), block.end());
      return out;
    case BlockKind::lzvn: {
      const Bytes payload = encodeLzvn(block, findCommands(block));
      putU32(out, kLzvnMagic);
      putU32(out, static_cast<std::uint32_t>(block.size()));
      putU32(out, static_cast<std::uint32_t>(payload.size()));
      out.insert(out.end(), payload.begin(), payload.end());
      return out;
    }
    case BlockKind::fseV1:
    case BlockKind::fseV2:
      return encodeEntropyBlock(block, findCommands(block), kind);
  }
  return out;
}

}  // namespace detail

using namespace detail;

namespace {

// Blocks this size keep entropy-coded blocks within every decoder's per-block limits and keep each
// block's matches inside it.
constexpr std::size_t kBlockBytes = kMaxEntropyBlockBytes;

// Below this an entropy-coded block's tables cost more than they save.
constexpr std::size_t kEntropyThresholdBytes = 2048;

void need(ByteView in, std::size_t at, std::size_t count) {
  if (count > in.size() - at) throw LzfseError("truncated block");
}

Bytes bestBlock(ByteView block) {
  const std::vector<Command> commands = findCommands(block);
  const Bytes lzvn = encodeLzvn(block, commands);
  std::size_t bestSize = 8 + block.size();
  BlockKind best = BlockKind::raw;
  if (12 + lzvn.size() < bestSize) {
    bestSize = 12 + lzvn.size();
    best = BlockKind::lzvn;
  }
  Bytes entropy;
  if (block.size() >= kEntropyThresholdBytes) {
    entropy = encodeEntropyBlock(block, commands, BlockKind::fseV2);
    if (entropy.size() < bestSize) best = BlockKind::fseV2;
  }
  Bytes out;
  switch (best) {
    case BlockKind::lzvn:
      putU32(out, kLzvnMagic);
      putU32(out, static_cast<std::uint32_t>(block.size()));
      putU32(out, static_cast<std::uint32_t>(lzvn.size()));
      out.insert(out.end(), lzvn.begin(), lzvn.end());
      return out;
    case BlockKind::fseV2:
      return entropy;
    default:
      return encodeBlock(block, BlockKind::raw);
  }
}

}  // namespace

Bytes encode(ByteView input) {
  Bytes out;
  for (std::size_t at = 0; at < input.size(); at += kBlockBytes) {
    const Bytes block = bestBlock(input.subspan(at, std::min(kBlockBytes, input.size() - at)));
    out.insert(out.end(), block.begin(), block.end());
  }
  putU32(out, kEndOfStreamMagic);
  return out;
}

Bytes decode(ByteView input, std::size_t maxOutputBytes) {
  Bytes out;
  std::size_t at = 0;
  for (;;) {
    need(input, at, 4);
    const std::uint32_t magic = loadU32(input, at);
    switch (magic) {
      case kEndOfStreamMagic:
        // Whatever follows the end-of-stream block is not part of the stream.
        return out;
      case kRawMagic: {
        need(input, at, 8);
        const std::uint32_t size = loadU32(input, at + 4);
        at += 8;
        if (size > maxOutputBytes - out.size()) throw LzfseError("output exceeds the cap");
        need(input, at, size);
        out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                   input.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        break;
      }
      case kLzvnMagic: {
        need(input, at, 12);
        const std::uint32_t rawBytes = loadU32(input, at + 4);
        const std::uint32_t payloadBytes = loadU32(input, at + 8);
        at += 12;
        need(input, at, payloadBytes);
        if (rawBytes > maxOutputBytes - out.size()) throw LzfseError("output exceeds the cap");
        BlockOutput block(out, rawBytes);
        decodeLzvn(input.subspan(at, payloadBytes), block);
        if (!block.complete()) throw LzfseError("block decodes to less than its declared size");
        at += payloadBytes;
        break;
      }
      case kFseV1Magic:
      case kFseV2Magic:
        at += decodeEntropyBlock(input.subspan(at), magic, out, maxOutputBytes);
        break;
      default:
        throw LzfseError("unknown block magic");
    }
  }
}

}  // namespace rimlo::lzfse
