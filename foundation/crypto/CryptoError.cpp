#include "foundation/crypto/CryptoError.h"

namespace rimlo::crypto {

CryptoError::CryptoError(Code code) : std::runtime_error(std::string("CryptoKitError.") + name(code)), code_(code) {}

const char* CryptoError::name(Code code) {
  switch (code) {
    case Code::incorrectParameterSize:
      return "incorrectParameterSize";
    case Code::authenticationFailure:
      return "authenticationFailure";
    case Code::libraryFailure:
      return "underlyingCoreCryptoError";
  }
  return "unknown";
}

}  // namespace rimlo::crypto
