#include "foundation/compression/Lzvn.h"

#include <algorithm>

namespace rimlo::lzfse::detail {

namespace {

// Opcode byte layouts (bits high to low; L literal count, M match length, D distance):
//   small distance   LLMMMDDD DDDDDDDD             L 0-3, M+3, D 11 bits (top three bits 0-5)
//   medium distance  101LLMMM DDDDDDMM DDDDDDDD    L 0-3, M 5 bits +3, D 14 bits
//   large distance   LLMMM111 DDDDDDDD DDDDDDDD    L 0-3, M+3, D 16 bits little-endian
//   previous dist.   LLMMM110                      L 1-3, M+3, previous D
//   small literal    1110LLLL                      L 1-15
//   large literal    11100000 LLLLLLLL             L+16
//   small match      1111MMMM                      M 1-15, previous D
//   large match      11110000 MMMMMMMM             M+16, previous D
//   end of stream    00000110 (then seven zero bytes), no-ops 0x0e 0x16.
// The literal bytes of an opcode follow it; its match comes after them.
constexpr std::uint8_t kEndOfStream = 0x06;

bool undefinedOpcode(std::uint8_t op) {
  return op == 0x1e || op == 0x26 || op == 0x2e || op == 0x36 || op == 0x3e || (op >= 0x70 && op <= 0x7f) ||
         (op >= 0xd0 && op <= 0xdf);
}

class Reader {
 public:
  explicit Reader(ByteView in) : in_(in) {}
  void need(std::size_t count) const {
    if (count > in_.size() - at_) throw LzfseError("truncated LZVN payload");
  }
  std::uint8_t byteAt(std::size_t offset) const { return in_[at_ + offset]; }
  void skip(std::size_t count) { at_ += count; }
  const std::uint8_t* here() const { return in_.data() + at_; }
  bool atEnd() const { return at_ == in_.size(); }

 private:
  ByteView in_;
  std::size_t at_ = 0;
};

void copyLiterals(Reader& in, BlockOutput& out, std::size_t count) {
  if (count == 0) return;
  in.need(count);
  out.appendLiterals(in.here(), count);
  in.skip(count);
}

// The largest match-length field (M-3) an opcode with L attached literals can carry: the other
// codes of those bytes belong to other opcodes.
constexpr std::array<std::uint32_t, 4> kMaxMatchCode = {7, 5, 3, 1};

}  // namespace

void decodeLzvn(ByteView payload, BlockOutput& out) {
  Reader in(payload);
  std::size_t previousDistance = 0;
  for (;;) {
    in.need(1);
    const std::uint8_t op = in.byteAt(0);
    if (undefinedOpcode(op)) throw LzfseError("undefined LZVN opcode");
    if (op == kEndOfStream) return;
    if (op == 0x0e || op == 0x16) {
      in.skip(1);
      continue;
    }
    if (op >= 0xf0) {
      std::size_t length = op & 0x0f;
      if (length == 0) {
        in.need(2);
        length = in.byteAt(1) + 16u;
        in.skip(2);
      } else {
        in.skip(1);
      }
      out.appendMatch(previousDistance, length);
      continue;
    }
    if (op >= 0xe0) {
      std::size_t length = op & 0x0f;
      if (length == 0) {
        in.need(2);
        length = in.byteAt(1) + 16u;
        in.skip(2);
      } else {
        in.skip(1);
      }
      copyLiterals(in, out, length);
      continue;
    }
    std::size_t literals = 0;
    std::size_t length = 0;
    std::size_t distance = 0;
    if (op >= 0xa0 && op <= 0xbf) {
      in.need(3);
      const std::uint8_t b1 = in.byteAt(1);
      const std::uint8_t b2 = in.byteAt(2);
      literals = (op >> 3) & 3;
      length = ((static_cast<std::size_t>(op & 7) << 2) | (b1 & 3)) + 3;
      distance = (static_cast<std::size_t>(b2) << 6) | (b1 >> 2);
      in.skip(3);
    } else {
      literals = op >> 6;
      length = ((op >> 3) & 7) + 3u;
      switch (op & 7) {
        case 7:
          in.need(3);
          distance = in.byteAt(1) | static_cast<std::size_t>(in.byteAt(2)) << 8;
          in.skip(3);
          break;
        case 6:
          distance = previousDistance;
          in.skip(1);
          break;
        default:
          in.need(2);
          distance = static_cast<std::size_t>(op & 7) << 8 | in.byteAt(1);
          in.skip(2);
          break;
      }
    }
    copyLiterals(in, out, literals);
    out.appendMatch(distance, length);
    previousDistance = distance;
  }
}

Bytes encodeLzvn(ByteView block, const std::vector<Command>& commands) {
  Bytes out;
  out.reserve(block.size() / 2 + 16);
  std::size_t at = 0;
  std::uint32_t previousDistance = 0;
  auto emitLiteralRun = [&](std::size_t count) {
    while (count > 0) {
      const std::size_t chunk = std::min<std::size_t>(count, 271);
      if (chunk >= 16) {
        out.push_back(0xe0);
        out.push_back(static_cast<std::uint8_t>(chunk - 16));
      } else {
        out.push_back(static_cast<std::uint8_t>(0xe0 | chunk));
      }
      out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
                 block.begin() + static_cast<std::ptrdiff_t>(at + chunk));
      at += chunk;
      count -= chunk;
    }
  };
  auto emitPreviousDistanceMatch = [&](std::size_t length) {
    while (length > 0) {
      const std::size_t chunk = std::min<std::size_t>(length, 271);
      if (chunk >= 16) {
        out.push_back(0xf0);
        out.push_back(static_cast<std::uint8_t>(chunk - 16));
      } else {
        out.push_back(static_cast<std::uint8_t>(0xf0 | chunk));
      }
      length -= chunk;
    }
  };
  for (const Command& command : commands) {
    if (command.matchLength == 0) {
      emitLiteralRun(command.literalLength);
      continue;
    }
    std::uint32_t attached = command.literalLength;
    if (attached > 3) {
      emitLiteralRun(attached);
      attached = 0;
    }
    const std::uint32_t distance = command.distance;
    std::uint32_t remaining = command.matchLength;  // at least four, from the matcher
    if (attached == 0 && distance == previousDistance) {
      emitPreviousDistanceMatch(remaining);
      at += remaining;
      continue;
    }
    std::uint32_t first = 0;
    const std::uint8_t l = static_cast<std::uint8_t>(attached << 6);
    if (distance == previousDistance) {
      first = std::min(remaining, kMaxMatchCode[attached] + 3);
      out.push_back(static_cast<std::uint8_t>(l | (first - 3) << 3 | 6));
    } else if (distance < 0x600) {
      first = std::min(remaining, kMaxMatchCode[attached] + 3);
      out.push_back(static_cast<std::uint8_t>(l | (first - 3) << 3 | distance >> 8));
      out.push_back(static_cast<std::uint8_t>(distance));
    } else if (distance < 0x4000) {
      first = std::min<std::uint32_t>(remaining, 34);
      const std::uint32_t m = first - 3;
      out.push_back(static_cast<std::uint8_t>(0xa0 | attached << 3 | m >> 2));
      out.push_back(static_cast<std::uint8_t>((distance & 0x3f) << 2 | (m & 3)));
      out.push_back(static_cast<std::uint8_t>(distance >> 6));
    } else {
      first = std::min(remaining, kMaxMatchCode[attached] + 3);
      out.push_back(static_cast<std::uint8_t>(l | (first - 3) << 3 | 7));
      out.push_back(static_cast<std::uint8_t>(distance));
      out.push_back(static_cast<std::uint8_t>(distance >> 8));
    }
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
               block.begin() + static_cast<std::ptrdiff_t>(at + attached));
    at += attached + command.matchLength;
    emitPreviousDistanceMatch(remaining - first);
    previousDistance = distance;
  }
  out.push_back(kEndOfStream);
  out.insert(out.end(), 7, 0);
  return out;
}

}  // namespace rimlo::lzfse::detail
