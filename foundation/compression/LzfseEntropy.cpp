#include "foundation/compression/LzfseEntropy.h"

#include <algorithm>
#include <bit>

#include "foundation/compression/LzMatcher.h"

namespace rimlo::lzfse::detail {

namespace {

// Alphabet sizes and state counts (powers of two) of the four entropy coders.
constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
constexpr int kLiteralSymbols = 256;
constexpr std::uint32_t kLStates = 64;
constexpr std::uint32_t kMStates = 64;
constexpr std::uint32_t kDStates = 256;
constexpr std::uint32_t kLiteralStates = 1024;
constexpr int kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;  // 360

constexpr std::size_t kV1HeaderBytes = 50 + 2 * kFrequencyCount;  // 770
constexpr std::size_t kV2FixedHeaderBytes = 32;

// Each L, M or D symbol stands for a base value plus that many extra bits read after its state bits.
constexpr std::array<std::uint8_t, kLSymbols> kLExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::uint8_t, kMSymbols> kMExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
// Distances: four symbols without extra bits, then four per extra-bit count 1 to 15.
constexpr std::array<std::uint8_t, kDSymbols> makeDExtraBits() {
  std::array<std::uint8_t, kDSymbols> bits{};
  for (int s = 0; s < kDSymbols; ++s) bits[s] = static_cast<std::uint8_t>(s / 4);
  return bits;
}
constexpr auto kDExtraBits = makeDExtraBits();

// A symbol's base is the previous symbol's base plus the values the previous one can reach.
template <std::size_t N>
constexpr std::array<std::uint32_t, N> basesOf(const std::array<std::uint8_t, N>& extraBits) {
  std::array<std::uint32_t, N> bases{};
  for (std::size_t s = 1; s < N; ++s) bases[s] = bases[s - 1] + (std::uint32_t{1} << extraBits[s - 1]);
  return bases;
}
constexpr auto kLBase = basesOf(kLExtraBits);
constexpr auto kMBase = basesOf(kMExtraBits);
constexpr auto kDBase = basesOf(kDExtraBits);
static_assert(kLBase[19] == 60 && kMBase[19] == 312 && kDBase[63] == 229372);

constexpr std::uint32_t kMaxL = kLBase[19] + (1u << 8) - 1;   // 315
constexpr std::uint32_t kMaxM = kMBase[19] + (1u << 11) - 1;  // 2359
// The encoder's distances (LzMatcher.h) always fit the D coder (up to 262139).
static_assert(kMaxMatchDistance <= kDBase[63] + (1u << 15) - 1);
constexpr std::uint32_t kMaxPackedCount = (1u << 20) - 1;  // a 20-bit header field

// ---------------------------------------------------------------------------------------------
// Bits of the literal and L/M/D payloads. The encoder appends fields at rising bit positions,
// packed little-endian; the decoder starts at the top and takes fields back in reverse order.
// The header gives the payload's length in bytes and `finalBits` in -7..0: the top of the stream is
// 8 * length + finalBits (unused high bits of the last byte).

class BackwardBitReader {
 public:
  BackwardBitReader(ByteView bytes, int finalBits) : bytes_(bytes) {
    if (finalBits < -7 || finalBits > 0) throw LzfseError("bad bit count in block header");
    const std::uint64_t total = 8 * static_cast<std::uint64_t>(bytes.size());
    if (total < static_cast<std::uint64_t>(-finalBits)) throw LzfseError("empty entropy payload");
    position_ = total + finalBits;
  }

  // The `count` (at most 32) bits below the current position; throws when the payload is used up.
  std::uint32_t read(int count) {
    if (static_cast<std::uint64_t>(count) > position_) throw LzfseError("entropy payload exhausted");
    position_ -= count;
    if (count == 0) return 0;
    const std::size_t first = static_cast<std::size_t>(position_ / 8);
    const int shift = static_cast<int>(position_ % 8);
    std::uint64_t window = 0;
    const std::size_t available = std::min<std::size_t>(5, bytes_.size() - first);
    for (std::size_t i = 0; i < available; ++i) window |= static_cast<std::uint64_t>(bytes_[first + i]) << (8 * i);
    return static_cast<std::uint32_t>((window >> shift) & ((std::uint64_t{1} << count) - 1));
  }

 private:
  ByteView bytes_;
  std::uint64_t position_ = 0;
};

class BitWriter {
 public:
  void push(int count, std::uint32_t value) {
    accumulator_ |= static_cast<std::uint64_t>(value) << pending_;
    pending_ += count;
    while (pending_ >= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(accumulator_));
      accumulator_ >>= 8;
      pending_ -= 8;
    }
  }
  // The bytes and the final bit count (-7..0) for the header.
  std::pair<Bytes, int> finish() {
    int finalBits = 0;
    if (pending_ > 0) {
      bytes_.push_back(static_cast<std::uint8_t>(accumulator_));
      finalBits = pending_ - 8;
    }
    accumulator_ = 0;
    pending_ = 0;
    return {std::move(bytes_), finalBits};
  }

 private:
  Bytes bytes_;
  std::uint64_t accumulator_ = 0;
  int pending_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Tables. A symbol of frequency f owns f consecutive states. Its j-th state stands for the coder
// value x = f + j; leaving it reads n - floor(log2 x) bits b (n = log2 of the state count) and
// moves to state (x << bits) + b - states, which always lands in 0..states-1.

struct DecoderEntry {
  std::uint8_t symbol = 0;
  std::uint8_t bits = 0;
  std::uint16_t base = 0;
  bool valid = false;
};

std::vector<DecoderEntry> buildDecoderTable(const std::uint16_t* frequencies, int symbols, std::uint32_t states) {
  std::uint32_t total = 0;
  for (int s = 0; s < symbols; ++s) total += frequencies[s];
  std::vector<DecoderEntry> table(states);
  if (total == 0) return table;  // unused coder: any symbol read from it is an error
  if (total != states) throw LzfseError("frequency table does not add up");
  const int stateBits = std::countr_zero(states);
  std::uint32_t next = 0;
  for (int s = 0; s < symbols; ++s) {
    const std::uint32_t f = frequencies[s];
    for (std::uint32_t j = 0; j < f; ++j) {
      const std::uint32_t x = f + j;
      const int bits = stateBits - (31 - std::countl_zero(x));
      table[next++] = {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(bits),
                       static_cast<std::uint16_t>((x << bits) - states), true};
    }
  }
  return table;
}

const DecoderEntry& entryAt(const std::vector<DecoderEntry>& table, std::uint32_t state) {
  if (state >= table.size() || !table[state].valid) throw LzfseError("entropy state outside its table");
  return table[state];
}

std::uint8_t decodeLiteral(const std::vector<DecoderEntry>& table, std::uint32_t& state, BackwardBitReader& in) {
  const DecoderEntry& e = entryAt(table, state);
  state = e.base + in.read(e.bits);
  return e.symbol;
}

template <std::size_t N>
std::uint32_t decodeValue(const std::vector<DecoderEntry>& table, const std::array<std::uint8_t, N>& extraBits,
                          const std::array<std::uint32_t, N>& bases, std::uint32_t& state, BackwardBitReader& in) {
  const DecoderEntry& e = entryAt(table, state);
  const int extra = extraBits[e.symbol];
  // One field: the state bits above the extra bits.
  const std::uint32_t field = in.read(e.bits + extra);
  state = e.base + (field >> extra);
  return bases[e.symbol] + (field & ((1u << extra) - 1));
}

struct EncoderSymbol {
  std::uint32_t frequency = 0;
  std::uint32_t firstState = 0;
};

class FseEncoder {
 public:
  FseEncoder(const std::uint16_t* frequencies, int symbols, std::uint32_t states) : states_(states) {
    std::uint32_t next = 0;
    for (int s = 0; s < symbols; ++s) {
      symbols_.push_back({frequencies[s], next});
      next += frequencies[s];
    }
  }
  std::uint32_t initialState() const { return states_; }  // coder values run over states..2*states-1

  // Pushes the bits that the decoder reads on leaving this symbol's state, and moves to that state.
  void encode(std::uint32_t& value, int symbol, BitWriter& out, int extraBits = 0, std::uint32_t extra = 0) const {
    const EncoderSymbol& s = symbols_[symbol];
    int bits = 0;
    while ((value >> bits) >= 2 * s.frequency) ++bits;
    if (extraBits > 0) out.push(extraBits, extra);
    out.push(bits, value & ((1u << bits) - 1));
    value = states_ + s.firstState + ((value >> bits) - s.frequency);
  }

 private:
  std::uint32_t states_;
  std::vector<EncoderSymbol> symbols_;
};

// Scales counts to frequencies that add up to `states`, keeping every used symbol at least 1.
void normalize(const std::uint32_t* counts, int symbols, std::uint32_t states, std::uint16_t* frequencies) {
  std::uint64_t total = 0;
  for (int s = 0; s < symbols; ++s) total += counts[s];
  if (total == 0) {
    std::fill(frequencies, frequencies + symbols, 0);
    return;
  }
  std::int64_t sum = 0;
  int largest = 0;
  for (int s = 0; s < symbols; ++s) {
    std::uint64_t f = counts[s] == 0 ? 0 : std::max<std::uint64_t>(1, counts[s] * states / total);
    frequencies[s] = static_cast<std::uint16_t>(f);
    sum += static_cast<std::int64_t>(f);
    if (counts[s] > counts[largest]) largest = s;
  }
  if (sum < states) frequencies[largest] = static_cast<std::uint16_t>(frequencies[largest] + (states - sum));
  while (sum > states) {
    int top = 0;
    for (int s = 0; s < symbols; ++s) {
      if (frequencies[s] > frequencies[top]) top = s;
    }
    const std::int64_t take = std::min<std::int64_t>(sum - states, frequencies[top] - 1);
    frequencies[top] = static_cast<std::uint16_t>(frequencies[top] - take);
    sum -= take;
  }
}

template <std::size_t N>
int symbolOf(std::uint32_t value, const std::array<std::uint32_t, N>& bases) {
  int s = static_cast<int>(N) - 1;
  while (bases[s] > value) --s;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Headers.

struct Header {
  std::uint32_t rawBytes = 0;
  std::uint32_t literalCount = 0;
  std::uint32_t literalPayloadBytes = 0;
  std::uint32_t commandCount = 0;
  std::uint32_t commandPayloadBytes = 0;
  int literalBits = 0;
  int commandBits = 0;
  std::array<std::uint32_t, 4> literalStates{};
  std::uint32_t lState = 0;
  std::uint32_t mState = 0;
  std::uint32_t dState = 0;
  std::array<std::uint16_t, kFrequencyCount> frequencies{};  // L, M, D, then literals
  std::size_t headerBytes = 0;
};

std::uint32_t bitsOf(std::uint64_t word, int from, int count) {
  return static_cast<std::uint32_t>((word >> from) & ((std::uint64_t{1} << count) - 1));
}

// Frequencies in a "bvx2" header: a little-endian bit stream of variable-length codes, read from
// the low bits:  ...0 0 -> 0, ...1 0 -> 1 (two bits); ..001 -> 2, ..101 -> 3 (three bits);
// xx011 -> 4..7 (five bits); vvvv0111 -> 8 + v (eight bits); v(10)1111 -> 24 + v (fourteen bits).
int readFrequencyCode(std::uint32_t bits, std::uint16_t& value) {
  if ((bits & 1) == 0) {
    value = static_cast<std::uint16_t>((bits >> 1) & 1);
    return 2;
  }
  if ((bits & 3) == 1) {
    value = static_cast<std::uint16_t>(2 + ((bits >> 2) & 1));
    return 3;
  }
  if ((bits & 7) == 3) {
    value = static_cast<std::uint16_t>(4 + ((bits >> 3) & 3));
    return 5;
  }
  if ((bits & 15) == 7) {
    value = static_cast<std::uint16_t>(8 + ((bits >> 4) & 15));
    return 8;
  }
  value = static_cast<std::uint16_t>(24 + ((bits >> 4) & 0x3ff));
  return 14;
}

void writeFrequencyCode(BitWriter& out, std::uint32_t value) {
  if (value < 2) {
    out.push(2, value << 1);
  } else if (value < 4) {
    out.push(3, 1 | (value - 2) << 2);
  } else if (value < 8) {
    out.push(5, 3 | (value - 4) << 3);
  } else if (value < 24) {
    out.push(8, 7 | (value - 8) << 4);
  } else {
    out.push(14, 15 | (value - 24) << 4);
  }
}

void readPackedFrequencies(ByteView bytes, Header& h) {
  const std::uint64_t totalBits = 8 * static_cast<std::uint64_t>(bytes.size());
  std::uint64_t position = 0;
  for (int i = 0; i < kFrequencyCount; ++i) {
    std::uint32_t window = 0;
    const std::size_t first = static_cast<std::size_t>(position / 8);
    for (std::size_t b = 0; b < 3 && first + b < bytes.size(); ++b)
      window |= std::uint32_t{bytes[first + b]} << (8 * b);
    window >>= position % 8;
    const int length = readFrequencyCode(window, h.frequencies[i]);
    if (position + length > totalBits) throw LzfseError("truncated frequency tables");
    position += length;
  }
  // The tables end in the header's last byte.
  if ((position + 7) / 8 != bytes.size()) throw LzfseError("frequency tables do not fill the header");
}

Header readHeader(ByteView in, std::uint32_t magic) {
  Header h;
  if (magic == kFseV1Magic) {
    if (in.size() < kV1HeaderBytes) throw LzfseError("truncated block header");
    h.rawBytes = loadU32(in, 4);
    h.literalCount = loadU32(in, 12);
    h.commandCount = loadU32(in, 16);
    h.literalPayloadBytes = loadU32(in, 20);
    h.commandPayloadBytes = loadU32(in, 24);
    h.literalBits = static_cast<std::int32_t>(loadU32(in, 28));
    for (int i = 0; i < 4; ++i) h.literalStates[i] = in[32 + 2 * i] | in[33 + 2 * i] << 8;
    h.commandBits = static_cast<std::int32_t>(loadU32(in, 40));
    h.lState = in[44] | in[45] << 8;
    h.mState = in[46] | in[47] << 8;
    h.dState = in[48] | in[49] << 8;
    for (int i = 0; i < kFrequencyCount; ++i) {
      h.frequencies[i] = static_cast<std::uint16_t>(in[50 + 2 * i] | in[51 + 2 * i] << 8);
    }
    h.headerBytes = kV1HeaderBytes;
    return h;
  }
  if (in.size() < kV2FixedHeaderBytes) throw LzfseError("truncated block header");
  h.rawBytes = loadU32(in, 4);
  const std::uint64_t p0 = loadU64(in, 8);
  const std::uint64_t p1 = loadU64(in, 16);
  const std::uint64_t p2 = loadU64(in, 24);
  h.literalCount = bitsOf(p0, 0, 20);
  h.literalPayloadBytes = bitsOf(p0, 20, 20);
  h.commandCount = bitsOf(p0, 40, 20);
  h.literalBits = static_cast<int>(bitsOf(p0, 60, 3)) - 7;
  for (int i = 0; i < 4; ++i) h.literalStates[i] = bitsOf(p1, 10 * i, 10);
  h.commandPayloadBytes = bitsOf(p1, 40, 20);
  h.commandBits = static_cast<int>(bitsOf(p1, 60, 3)) - 7;
  h.headerBytes = bitsOf(p2, 0, 32);
  h.lState = bitsOf(p2, 32, 10);
  h.mState = bitsOf(p2, 42, 10);
  h.dState = bitsOf(p2, 52, 10);
  if (h.headerBytes < kV2FixedHeaderBytes || h.headerBytes > in.size()) throw LzfseError("bad block header size");
  // A header of the fixed part only carries no tables: every coder is unused.
  if (h.headerBytes > kV2FixedHeaderBytes) {
    readPackedFrequencies(in.subspan(kV2FixedHeaderBytes, h.headerBytes - kV2FixedHeaderBytes), h);
  }
  return h;
}

}  // namespace

std::size_t decodeEntropyBlock(ByteView in, std::uint32_t magic, Bytes& out, std::size_t maxOutputBytes) {
  const Header h = readHeader(in, magic);
  if (h.rawBytes > maxOutputBytes - out.size()) throw LzfseError("output exceeds the cap");
  // Literals beyond the block's size are at most the encoder's padding to a multiple of four.
  if (h.literalCount > std::uint64_t{h.rawBytes} + 64 || h.literalCount > kMaxPackedCount ||
      h.commandCount > kMaxPackedCount) {
    throw LzfseError("implausible counts in block header");
  }
  const std::size_t payloadBytes = std::size_t{h.literalPayloadBytes} + h.commandPayloadBytes;
  if (payloadBytes > in.size() - h.headerBytes) throw LzfseError("truncated entropy payload");
  const ByteView literalPayload = in.subspan(h.headerBytes, h.literalPayloadBytes);
  const ByteView commandPayload = in.subspan(h.headerBytes + h.literalPayloadBytes, h.commandPayloadBytes);

  const std::uint16_t* f = h.frequencies.data();
  const auto lTable = buildDecoderTable(f, kLSymbols, kLStates);
  const auto mTable = buildDecoderTable(f + kLSymbols, kMSymbols, kMStates);
  const auto dTable = buildDecoderTable(f + kLSymbols + kMSymbols, kDSymbols, kDStates);
  const auto literalTable = buildDecoderTable(f + kLSymbols + kMSymbols + kDSymbols, kLiteralSymbols, kLiteralStates);

  Bytes literals(h.literalCount);
  if (h.literalCount > 0) {
    BackwardBitReader bits(literalPayload, h.literalBits);
    std::array<std::uint32_t, 4> states = h.literalStates;
    // Four interleaved coders: literal i uses state i mod 4.
    for (std::uint32_t i = 0; i < h.literalCount; ++i) literals[i] = decodeLiteral(literalTable, states[i % 4], bits);
  }

  BlockOutput output(out, h.rawBytes);
  std::size_t literalAt = 0;
  if (h.commandCount > 0) {
    BackwardBitReader bits(commandPayload, h.commandBits);
    std::uint32_t lState = h.lState;
    std::uint32_t mState = h.mState;
    std::uint32_t dState = h.dState;
    std::size_t distance = 0;
    for (std::uint32_t i = 0; i < h.commandCount; ++i) {
      const std::uint32_t l = decodeValue(lTable, kLExtraBits, kLBase, lState, bits);
      const std::uint32_t m = decodeValue(mTable, kMExtraBits, kMBase, mState, bits);
      const std::uint32_t d = decodeValue(dTable, kDExtraBits, kDBase, dState, bits);
      if (d != 0) distance = d;  // zero repeats the previous distance
      if (l > literals.size() - literalAt) throw LzfseError("command uses more literals than the block has");
      output.appendLiterals(literals.data() + literalAt, l);
      literalAt += l;
      output.appendMatch(distance, m);
    }
  }
  if (!output.complete()) throw LzfseError("block decodes to less than its declared size");
  return h.headerBytes + payloadBytes;
}

Bytes encodeEntropyBlock(ByteView block, const std::vector<Command>& parsed, BlockKind kind) {
  // Commands within the coders' value ranges: long literal runs and long matches are split, and a
  // distance equal to the previous one is sent as zero.
  struct Lmd {
    std::uint32_t l, m, d;
  };
  std::vector<Lmd> commands;
  Bytes literals;
  std::size_t at = 0;
  std::uint32_t previous = 0;
  for (const Command& c : parsed) {
    literals.insert(literals.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
                    block.begin() + static_cast<std::ptrdiff_t>(at + c.literalLength));
    at += c.literalLength + c.matchLength;
    std::uint32_t l = c.literalLength;
    std::uint32_t m = c.matchLength;
    while (l > kMaxL || (m == 0 && l > 0)) {
      const std::uint32_t take = std::min(l, kMaxL);
      // A literal-only command still names a distance; repeat a known one, or name 1.
      commands.push_back({take, 0, previous == 0 ? 1u : 0u});
      if (previous == 0) previous = 1;
      l -= take;
    }
    if (m == 0) continue;
    bool first = true;
    while (m > 0) {
      const std::uint32_t take = std::min(m, kMaxM);
      const std::uint32_t d = first ? c.distance : previous;
      commands.push_back({first ? l : 0, take, d == previous ? 0 : d});
      previous = d;
      m -= take;
      first = false;
    }
  }
  while (literals.size() % 4 != 0) literals.push_back(literals.empty() ? 0 : literals.back());

  std::array<std::uint32_t, kFrequencyCount> counts{};
  std::uint32_t* lCounts = counts.data();
  std::uint32_t* mCounts = lCounts + kLSymbols;
  std::uint32_t* dCounts = mCounts + kMSymbols;
  std::uint32_t* literalCounts = dCounts + kDSymbols;
  for (const Lmd& c : commands) {
    ++lCounts[symbolOf(c.l, kLBase)];
    ++mCounts[symbolOf(c.m, kMBase)];
    ++dCounts[symbolOf(c.d, kDBase)];
  }
  for (std::uint8_t b : literals) ++literalCounts[b];

  Header h;
  h.rawBytes = static_cast<std::uint32_t>(block.size());
  std::uint16_t* f = h.frequencies.data();
  normalize(lCounts, kLSymbols, kLStates, f);
  normalize(mCounts, kMSymbols, kMStates, f + kLSymbols);
  normalize(dCounts, kDSymbols, kDStates, f + kLSymbols + kMSymbols);
  normalize(literalCounts, kLiteralSymbols, kLiteralStates, f + kLSymbols + kMSymbols + kDSymbols);

  // Both payloads begin with eight zero bytes: decoders that read ahead in whole words may look
  // below the first bit they need.
  BitWriter literalBits;
  literalBits.push(32, 0);
  literalBits.push(32, 0);
  {
    const FseEncoder coder(f + kLSymbols + kMSymbols + kDSymbols, kLiteralSymbols, kLiteralStates);
    std::array<std::uint32_t, 4> values;
    values.fill(coder.initialState());
    for (std::size_t i = literals.size(); i-- > 0;) coder.encode(values[i % 4], literals[i], literalBits);
    for (int i = 0; i < 4; ++i) h.literalStates[i] = values[i] - kLiteralStates;
  }
  BitWriter commandBits;
  commandBits.push(32, 0);
  commandBits.push(32, 0);
  {
    const FseEncoder lCoder(f, kLSymbols, kLStates);
    const FseEncoder mCoder(f + kLSymbols, kMSymbols, kMStates);
    const FseEncoder dCoder(f + kLSymbols + kMSymbols, kDSymbols, kDStates);
    std::uint32_t l = lCoder.initialState();
    std::uint32_t m = mCoder.initialState();
    std::uint32_t d = dCoder.initialState();
    for (std::size_t i = commands.size(); i-- > 0;) {
      const Lmd& c = commands[i];
      const int ds = symbolOf(c.d, kDBase);
      dCoder.encode(d, ds, commandBits, kDExtraBits[ds], c.d - kDBase[ds]);
      const int ms = symbolOf(c.m, kMBase);
      mCoder.encode(m, ms, commandBits, kMExtraBits[ms], c.m - kMBase[ms]);
      const int ls = symbolOf(c.l, kLBase);
      lCoder.encode(l, ls, commandBits, kLExtraBits[ls], c.l - kLBase[ls]);
    }
    h.lState = l - kLStates;
    h.mState = m - kMStates;
    h.dState = d - kDStates;
  }
  auto [literalPayload, literalFinal] = literalBits.finish();
  auto [commandPayload, commandFinal] = commandBits.finish();
  h.literalCount = static_cast<std::uint32_t>(literals.size());
  h.commandCount = static_cast<std::uint32_t>(commands.size());
  h.literalPayloadBytes = static_cast<std::uint32_t>(literalPayload.size());
  h.commandPayloadBytes = static_cast<std::uint32_t>(commandPayload.size());
  h.literalBits = literalFinal;
  h.commandBits = commandFinal;

  Bytes out;
  if (kind == BlockKind::fseV1) {
    putU32(out, kFseV1Magic);
    putU32(out, h.rawBytes);
    putU32(out, h.literalPayloadBytes + h.commandPayloadBytes);
    putU32(out, h.literalCount);
    putU32(out, h.commandCount);
    putU32(out, h.literalPayloadBytes);
    putU32(out, h.commandPayloadBytes);
    putU32(out, static_cast<std::uint32_t>(h.literalBits));
    for (std::uint32_t s : h.literalStates) putU16(out, s);
    putU32(out, static_cast<std::uint32_t>(h.commandBits));
    putU16(out, h.lState);
    putU16(out, h.mState);
    putU16(out, h.dState);
    for (std::uint16_t value : h.frequencies) putU16(out, value);
  } else {
    BitWriter tables;
    for (std::uint16_t value : h.frequencies) writeFrequencyCode(tables, value);
    Bytes tableBytes = tables.finish().first;
    const std::uint64_t headerBytes = kV2FixedHeaderBytes + tableBytes.size();
    putU32(out, kFseV2Magic);
    putU32(out, h.rawBytes);
    putU64(out, std::uint64_t{h.literalCount} | std::uint64_t{h.literalPayloadBytes} << 20 |
                    std::uint64_t{h.commandCount} << 40 | std::uint64_t(h.literalBits + 7) << 60);
    putU64(out, std::uint64_t{h.literalStates[0]} | std::uint64_t{h.literalStates[1]} << 10 |
                    std::uint64_t{h.literalStates[2]} << 20 | std::uint64_t{h.literalStates[3]} << 30 |
                    std::uint64_t{h.commandPayloadBytes} << 40 | std::uint64_t(h.commandBits + 7) << 60);
    putU64(out,
           headerBytes | std::uint64_t{h.lState} << 32 | std::uint64_t{h.mState} << 42 | std::uint64_t{h.dState} << 52);
    out.insert(out.end(), tableBytes.begin(), tableBytes.end());
  }
  out.insert(out.end(), literalPayload.begin(), literalPayload.end());
  out.insert(out.end(), commandPayload.begin(), commandPayload.end());
  return out;
}

}  // namespace rimlo::lzfse::detail
