#pragma once
#include <vector>

#include "foundation/compression/LzfseFormat.h"

namespace rimlo::lzfse::detail {

// The longest distance any of our block coders can express (LZVN's large-distance opcode).
constexpr std::uint32_t kMaxMatchDistance = 0xffff;

// Greedy LZ parse of one block: matches of at least four bytes within the block, distances up to
// kMaxMatchDistance. The commands' literal and match lengths add up to `block.size()`; the last one
// carries the trailing literals and no match.
std::vector<Command> findCommands(ByteView block);

}  // namespace rimlo::lzfse::detail
