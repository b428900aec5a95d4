#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/Bytes.h"

namespace rimlo::crypto {

// A 256-bit ChaCha20-Poly1305 key.
struct SymmetricKey {
  std::array<std::uint8_t, 32> bytes{};
  bool operator==(const SymmetricKey&) const = default;
};

using ChaChaNonce = std::array<std::uint8_t, 12>;

// ChaCha20-Poly1305 (RFC 8439) sealed boxes in combined form: the 12-byte nonce, the ciphertext
// and the 16-byte tag, back to back. Stateless; callable from any thread.
namespace ChaChaPoly {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kOverhead = kNonceSize + kTagSize;

// Seals `plaintext` into a combined box; a random nonce when none is given.
// Throws CryptoError(libraryFailure) only when the library itself fails.
Bytes seal(ByteView plaintext, const SymmetricKey& key, std::optional<ChaChaNonce> nonce = std::nullopt,
           ByteView authenticatedData = {});

// Opens a combined box. Throws CryptoError(incorrectParameterSize) for fewer than 28 bytes and
// CryptoError(authenticationFailure) when any byte of the box (or the authenticated data) changed.
Bytes open(ByteView combined, const SymmetricKey& key, ByteView authenticatedData = {});

}  // namespace ChaChaPoly
}  // namespace rimlo::crypto
