#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>

#include "foundation/Bytes.h"

namespace rimlo::lzfse {

// A stream that is malformed, truncated, or would decode past the caller's cap.
class LzfseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compresses `input` into an LZFSE stream ending with the end-of-stream block.
Bytes encode(ByteView input);

// Decodes a whole LZFSE stream. Throws LzfseError for anything malformed or truncated, or when the
// output would exceed `maxOutputBytes`; never reads outside `input`.
Bytes decode(ByteView input, std::size_t maxOutputBytes);

}  // namespace rimlo::lzfse
