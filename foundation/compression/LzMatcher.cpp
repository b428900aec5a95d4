#include "foundation/compression/LzMatcher.h"

#include <cstring>

namespace rimlo::lzfse::detail {

namespace {
constexpr int kMaxHashBits = 15;
constexpr int kMinHashBits = 8;
constexpr std::size_t kMinMatch = 4;

std::uint32_t hashAt(const std::uint8_t* p, int hashBits) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  return (word * 2654435761u) >> (32 - hashBits);
}
}  // namespace

std::vector<Command> findCommands(ByteView block) {
  std::vector<Command> commands;
  const std::size_t size = block.size();
  const std::uint8_t* data = block.data();
  // A table about the block's size: clearing a large one would cost small blocks more than parsing.
  int hashBits = kMinHashBits;
  while (hashBits < kMaxHashBits && (std::size_t{1} << hashBits) < size) ++hashBits;
  // Positions are stored plus one so that zero means "no candidate".
  std::vector<std::uint32_t> table(std::size_t{1} << hashBits, 0);
  std::size_t literalStart = 0;
  std::size_t at = 0;
  while (size >= kMinMatch && at + kMinMatch <= size) {
    const std::uint32_t hash = hashAt(data + at, hashBits);
    const std::uint32_t candidatePlusOne = table[hash];
    table[hash] = static_cast<std::uint32_t>(at + 1);
    if (candidatePlusOne != 0) {
      const std::size_t candidate = candidatePlusOne - 1;
      const std::size_t distance = at - candidate;
      if (distance <= kMaxMatchDistance && std::memcmp(data + candidate, data + at, kMinMatch) == 0) {
        std::size_t length = kMinMatch;
        while (at + length < size && data[candidate + length] == data[at + length]) ++length;
        commands.push_back({static_cast<std::uint32_t>(at - literalStart), static_cast<std::uint32_t>(length),
                            static_cast<std::uint32_t>(distance)});
        // Index a few positions inside the match so that later repeats find it.
        const std::size_t end = at + length;
        for (std::size_t p = at + 1; p + kMinMatch <= size && p < end; p += (length > 64 ? 8 : 1)) {
          table[hashAt(data + p, hashBits)] = static_cast<std::uint32_t>(p + 1);
        }
        at = end;
        literalStart = end;
        continue;
      }
    }
    ++at;
  }
  if (literalStart < size || commands.empty()) {
    commands.push_back({static_cast<std::uint32_t>(size - literalStart), 0, 0});
  }
  return commands;
}

}  // namespace rimlo::lzfse::detail
