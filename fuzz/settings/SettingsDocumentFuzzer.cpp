// Reads arbitrary bytes as a settings document: never crashes, and what it accepts encodes to a
// document that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "typed-settings/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto values = rimlo::UserDefaults::parseDocument(text);
  if (!values) return 0;
  const std::string encoded = rimlo::UserDefaults::encodeDocument(*values);
  const auto again = rimlo::UserDefaults::parseDocument(encoded);
  if (!again || rimlo::UserDefaults::encodeDocument(*again) != encoded) std::abort();
  return 0;
}
