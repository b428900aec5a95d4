#pragma once
#include <vector>

#include "foundation/compression/LzfseFormat.h"

namespace rimlo::lzfse::detail {

// Decodes the LZVN opcodes in `payload` up to the end-of-stream opcode into `out`. Throws LzfseError
// for an undefined opcode, a read past `payload`, a distance before the start of the output, or
// output past the block's end.
void decodeLzvn(ByteView payload, BlockOutput& out);

// Writes `block`, parsed as `commands`, as LZVN opcodes ending with the end-of-stream opcode.
Bytes encodeLzvn(ByteView block, const std::vector<Command>& commands);

}  // namespace rimlo::lzfse::detail
