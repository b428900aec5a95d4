// Feeds arbitrary JSON text to the catalogue's decoders. Every input must either decode to a value
// that encodes back to text decoding to the same value, or be refused with a DecodingError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VidlaneRimlo/catalog/DeviceModelCoding.h"

namespace {

template <class Decode, class Value = std::invoke_result_t<Decode, const nlohmann::ordered_json&>>
void check(const nlohmann::ordered_json& json, Decode decode) {
  try {
    const Value value = decode(json);
    const std::string text = rimlo::toJson(value).dump();
    const Value again = decode(nlohmann::ordered_json::parse(text));
    if (!(again == value) || rimlo::toJson(again).dump() != text) std::abort();
  } catch (const rimlo::DecodingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  check(json, rimlo::deviceModelFromJson);
  check(json, rimlo::deviceModelIDFromJson);
  check(json, rimlo::deviceFinishFromJson);
  check(json, rimlo::deviceFamilyFromJson);
  check(json, rimlo::deviceShapeFromJson);
  return 0;
}
