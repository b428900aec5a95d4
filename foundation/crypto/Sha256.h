#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "foundation/Bytes.h"

struct evp_md_ctx_st;

namespace rimlo::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) over bytes fed in pieces. Not thread-safe; one hasher per thread.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(ByteView bytes);
  Sha256& update(std::string_view text);
  // The digest of everything fed so far; the hasher must not be used afterwards.
  Sha256Digest finish();

  // One-shot digests.
  static Sha256Digest digest(ByteView bytes);
  static Sha256Digest digest(std::string_view text);

 private:
  evp_md_ctx_st* context_;
};

// Lower-case hexadecimal text of bytes, and the bytes of such text (nothing on malformed text).
std::string hexString(ByteView bytes);
bool parseHex(std::string_view text, Bytes& out);

}  // namespace rimlo::crypto
