/*
 * Turns the project record into compact JSON text and back. Decoding narrows step by step from
 * text to JSON value, object, member, string and known finish, and the first step that fails picks
 * the DecodingError, so the order of the checks decides which error a faulty record gets.
 */
#include "Rimlo/projects/ProjectFile.h"

#include <nlohmann/json.hpp>

#include "foundation/encoding/BoundedJson.h"
#include "foundation/encoding/DecodingError.h"

namespace rimlo {

namespace {

// Deep enough for any member a later version may add; a deeper text is refused as corrupted.
constexpr JsonLimits kLimits{ProjectFile::kMaxBytes, 32};

}  // namespace

std::string ProjectFile::encode() const {
  nlohmann::json object = nlohmann::json::object();
  object[kDeviceFinishKey] = std::string(rawValue(deviceFinish));
  return object.dump();
}

ProjectFile ProjectFile::decode(std::string_view bytes) {
  nlohmann::json value;
  try {
    value = readBoundedJson(bytes, kLimits);
  } catch (const JsonReadError& error) {
    // The second argument stays empty until the member is found; from the null check on it names
    // the member.
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        std::string("The given data was not valid JSON. ") + error.what());
  }
  if (!value.is_object()) {
    throw DecodingError(DecodingError::Kind::typeMismatch, {},
                        "Expected to decode a dictionary but found " + std::string(value.type_name()) + " instead.");
  }
  const auto member = value.find(kDeviceFinishKey);
  if (member == value.end()) {
    throw DecodingError(DecodingError::Kind::keyNotFound, {},
                        "No value associated with key \"" + std::string(kDeviceFinishKey) + "\".");
  }
  // A record of {"deviceFinish":null} does have the member, so it gets past the lookup and is told
  // apart from an absent one here.
  if (member->is_null()) {
    throw DecodingError(DecodingError::Kind::valueNotFound, {kDeviceFinishKey},
                        "Expected a string value but found null instead.");
  }
  if (!member->is_string()) {
    throw DecodingError(DecodingError::Kind::typeMismatch, {kDeviceFinishKey},
                        "Expected to decode a string but found " + std::string(member->type_name()) + " instead.");
  }
  // A reference into the parsed value, good only while that value lives.
  const auto& text = member->get_ref<const std::string&>();
  const auto finish = deviceFinishFromRawValue(text);
  if (!finish) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {kDeviceFinishKey},
                        "Cannot initialize DeviceFinish from invalid String value " + text);
  }
  return ProjectFile{*finish};
}

// Equal records have equal raw values and so hash alike, as hash containers require.
std::size_t ProjectFile::hashValue() const {
  return std::hash<std::string_view>()(rawValue(deviceFinish));
}

}  // namespace rimlo
