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

// Compresses `input` into an LZFSE stream ending with the end-of-stream block: 32 KiB blocks, each
// raw, LZVN or entropy-coded ("bvx2"), whichever is smallest. Pure function, any thread.
Bytes encode(ByteView input);

// Decodes a whole LZFSE stream (any of the block kinds) up to its end-of-stream block; bytes after
// it are ignored. Throws LzfseError for anything malformed or truncated, or as soon as a block
// declares output beyond `maxOutputBytes` (before allocating it); never reads outside `input`.
// Pure function, any thread.
Bytes decode(ByteView input, std::size_t maxOutputBytes);

}  // namespace rimlo::lzfse
