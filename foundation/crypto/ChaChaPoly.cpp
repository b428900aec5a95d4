#include "foundation/crypto/ChaChaPoly.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "foundation/crypto/CryptoError.h"

namespace rimlo::crypto::ChaChaPoly {
namespace {

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Context makeContext(bool encrypt, const SymmetricKey& key, const std::uint8_t* nonce) {
  Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), nonce, -1) != 1) {
    throw CryptoError(CryptoError::Code::libraryFailure);
  }
  return context;
}

void feedAuthenticatedData(EVP_CIPHER_CTX* context, ByteView data) {
  int length = 0;
  if (!data.empty() && EVP_CipherUpdate(context, nullptr, &length, data.data(), static_cast<int>(data.size())) != 1) {
    throw CryptoError(CryptoError::Code::libraryFailure);
  }
}

}  // namespace

Bytes seal(ByteView plaintext, const SymmetricKey& key, std::optional<ChaChaNonce> nonce, ByteView authenticatedData) {
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kOverhead || authenticatedData.size() > INT_MAX) {
    throw CryptoError(CryptoError::Code::incorrectParameterSize);
  }
  ChaChaNonce usedNonce{};
  if (nonce) {
    usedNonce = *nonce;
  } else if (RAND_bytes(usedNonce.data(), static_cast<int>(usedNonce.size())) != 1) {
    throw CryptoError(CryptoError::Code::libraryFailure);
  }
  Context context = makeContext(true, key, usedNonce.data());
  feedAuthenticatedData(context.get(), authenticatedData);

  Bytes box(kNonceSize + plaintext.size() + kTagSize);
  std::copy(usedNonce.begin(), usedNonce.end(), box.begin());
  int length = 0;
  if (!plaintext.empty() && EVP_CipherUpdate(context.get(), box.data() + kNonceSize, &length, plaintext.data(),
                                             static_cast<int>(plaintext.size())) != 1) {
    throw CryptoError(CryptoError::Code::libraryFailure);
  }
  int finalLength = 0;
  if (EVP_CipherFinal_ex(context.get(), box.data() + kNonceSize + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize),
                          box.data() + kNonceSize + plaintext.size()) != 1) {
    throw CryptoError(CryptoError::Code::libraryFailure);
  }
  return box;
}

Bytes open(ByteView combined, const SymmetricKey& key, ByteView authenticatedData) {
  if (combined.size() < kOverhead || combined.size() > static_cast<std::size_t>(INT_MAX) ||
      authenticatedData.size() > INT_MAX) {
    throw CryptoError(CryptoError::Code::incorrectParameterSize);
  }
  const std::size_t cipherSize = combined.size() - kOverhead;
  Context context = makeContext(false, key, combined.data());
  feedAuthenticatedData(context.get(), authenticatedData);

  Bytes plaintext(cipherSize);
  int length = 0;
  if (cipherSize > 0 && EVP_CipherUpdate(context.get(), plaintext.data(), &length, combined.data() + kNonceSize,
                                         static_cast<int>(cipherSize)) != 1) {
    throw CryptoError(CryptoError::Code::libraryFailure);
  }
  // OpenSSL takes a non-const tag pointer but only reads it.
  auto* tag = const_cast<std::uint8_t*>(combined.data() + kNonceSize + cipherSize);
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    throw CryptoError(CryptoError::Code::libraryFailure);
  }
  int finalLength = 0;
  if (EVP_CipherFinal_ex(context.get(), plaintext.data() + length, &finalLength) != 1) {
    // Nothing of an unauthenticated box leaves this function.
    std::fill(plaintext.begin(), plaintext.end(), 0);
    throw CryptoError(CryptoError::Code::authenticationFailure);
  }
  return plaintext;
}

}  // namespace rimlo::crypto::ChaChaPoly
