#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Bytes.h"

namespace rimlo {

// Standard Base64 with padding, no line breaks.
std::string base64Encode(ByteView bytes);

// Strict decoding: only the 64 letters of the standard alphabet, length a multiple of four,
// padding only at the end (at most two '='), and unused bits of the last letter zero.
// Anything else (white space, line breaks, URL-safe letters) yields nothing.
std::optional<Bytes> base64DecodeStrict(std::string_view text);

}  // namespace rimlo
