#pragma once
#include <vector>

#include "foundation/compression/LzfseFormat.h"

namespace rimlo::lzfse::detail {

// Decodes the entropy-coded block ("bvx1" or "bvx2", per `magic`) that starts at `in[0]` (its
// magic) into `out`, after checking its declared size against `maxOutputBytes - out.size()`.
// Returns the block's length in bytes. Throws LzfseError for anything malformed or truncated.
std::size_t decodeEntropyBlock(ByteView in, std::uint32_t magic, Bytes& out, std::size_t maxOutputBytes);

// Keeps an entropy-coded block under the limits other decoders place on literals (40000) and
// commands (10000) per block: every command covers at least four bytes or is a split of a long one.
constexpr std::size_t kMaxEntropyBlockBytes = 32 * 1024;

// Writes `block`, parsed as `commands` (matches within the block), as one entropy-coded block of
// `kind` (fseV1 or fseV2), magic included. The block must be at most kMaxEntropyBlockBytes long.
Bytes encodeEntropyBlock(ByteView block, const std::vector<Command>& commands, BlockKind kind);

}  // namespace rimlo::lzfse::detail
