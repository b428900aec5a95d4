#include "VidlaneRimlo/catalog/DeviceModelCoding.h"

#include <array>
#include <limits>
#include <string>
#include <utility>

namespace rimlo {

namespace {

using Json = nlohmann::ordered_json;
using Kind = DecodingError::Kind;
using Path = std::vector<std::string>;

const char* typeName(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "a dictionary";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::binary:
      return "binary data";
    case Json::value_t::discarded:
      return "nothing";
  }
  return "an unknown value";
}

[[noreturn]] void typeMismatch(const Path& path, const char* expected, const Json& found) {
  if (found.is_null()) {
    throw DecodingError(Kind::valueNotFound, path,
                        std::string("Expected ") + expected + " value but found null instead.");
  }
  throw DecodingError(Kind::typeMismatch, path,
                      std::string("Expected to decode ") + expected + " but found " + typeName(found) + " instead.");
}

const Json& requireObject(const Json& json, const Path& path) {
  if (!json.is_object()) typeMismatch(path, "Dictionary<String, Any>", json);
  return json;
}

const Json& requireKey(const Json& object, const char* key, Path path) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw DecodingError(Kind::keyNotFound, std::move(path),
                        std::string("No value associated with key \"") + key + "\".");
  }
  return *found;
}

std::string decodeString(const Json& json, const Path& path) {
  if (!json.is_string()) typeMismatch(path, "String", json);
  return json.get<std::string>();
}

DeviceModelID decodeModelID(const Json& json, const Path& path) {
  const std::string text = decodeString(json, path);
  const auto id = deviceModelIDFromRawValue(text);
  if (!id)
    throw DecodingError(Kind::dataCorrupted, path, "Cannot initialize DeviceModelID from invalid String value " + text);
  return *id;
}

DeviceFinish decodeFinish(const Json& json, const Path& path) {
  const std::string text = decodeString(json, path);
  const auto finish = deviceFinishFromRawValue(text);
  if (!finish)
    throw DecodingError(Kind::dataCorrupted, path, "Cannot initialize DeviceFinish from invalid String value " + text);
  return *finish;
}

Json encodeDecimal(const Decimal& value) {
  if (const auto integer = value.toInteger()) return Json(*integer);
  return Json(value.toDouble());
}

Decimal decodeDecimal(const Json& json, const Path& path) {
  std::optional<Decimal> value;
  if (json.is_number_unsigned()) {
    const auto number = json.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      value = Decimal::fromInteger(static_cast<std::int64_t>(number));
    }
  } else if (json.is_number_integer()) {
    value = Decimal::fromInteger(json.get<std::int64_t>());
  } else if (json.is_number_float()) {
    value = Decimal::fromDouble(json.get<double>());
  } else {
    typeMismatch(path, "Decimal", json);
  }
  if (!value)
    throw DecodingError(Kind::dataCorrupted, path, "Parsed JSON number " + json.dump() + " does not fit in Decimal.");
  return *value;
}

int decodeInt(const Json& json, const Path& path) {
  if (json.is_number_float()) {
    throw DecodingError(Kind::dataCorrupted, path, "Parsed JSON number " + json.dump() + " does not fit in Int.");
  }
  if (!json.is_number_integer()) typeMismatch(path, "Int", json);
  if (json.is_number_unsigned()) {
    const auto number = json.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(number);
  } else {
    const auto number = json.get<std::int64_t>();
    if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) {
      return static_cast<int>(number);
    }
  }
  throw DecodingError(Kind::dataCorrupted, path, "Parsed JSON number " + json.dump() + " does not fit in Int.");
}

bool decodeBool(const Json& json, const Path& path) {
  if (!json.is_boolean()) typeMismatch(path, "Bool", json);
  return json.get<bool>();
}

// The one-key-per-case form shared by DeviceFamily and DeviceShape.
template <class Enum, std::size_t N>
Json encodeCase(const std::array<std::pair<Enum, const char*>, N>& cases, Enum value) {
  Json json = Json::object();
  for (const auto& [candidate, name] : cases) {
    if (candidate == value) json[name] = Json::object();
  }
  return json;
}

template <class Enum, std::size_t N>
Enum decodeCase(const std::array<std::pair<Enum, const char*>, N>& cases, const Json& json) {
  requireObject(json, {});
  const std::pair<Enum, const char*>* chosen = nullptr;
  int recognised = 0;
  for (const auto& entry : cases) {
    if (json.contains(entry.second)) {
      ++recognised;
      chosen = &entry;
    }
  }
  if (recognised != 1) throw DecodingError(Kind::typeMismatch, {}, "Invalid number of keys found, expected one.");
  requireObject(json.at(chosen->second), {chosen->second});
  return chosen->first;
}

constexpr std::array<std::pair<DeviceFamily, const char*>, 5> kFamilyCases = {{
    {DeviceFamily::iPhone, "iPhone"},
    {DeviceFamily::iPod, "iPod"},
    {DeviceFamily::iPad, "iPad"},
    {DeviceFamily::appleTV, "appleTV"},
    {DeviceFamily::vision, "vision"},
}};

constexpr std::array<std::pair<DeviceShape, const char*>, 7> kShapeCases = {{
    {DeviceShape::iPhoneHomeButton, "iPhoneHomeButton"},
    {DeviceShape::iPhoneHomeButtonless, "iPhoneHomeButtonless"},
    {DeviceShape::iPhoneDynamicIsland, "iPhoneDynamicIsland"},
    {DeviceShape::iPadHomeButton, "iPadHomeButton"},
    {DeviceShape::iPadHomeButtonless, "iPadHomeButtonless"},
    {DeviceShape::appleTV, "appleTV"},
    {DeviceShape::vision, "vision"},
}};

}  // namespace

Json toJson(const DeviceModel& model) {
  Json json = Json::object();
  json["id"] = model.id;
  json["localizedMarketingName"] = model.localizedMarketingName;
  json["productName"] = model.productName;
  if (model.inchSize) json["inchSize"] = encodeDecimal(*model.inchSize);
  if (model.generation) json["generation"] = *model.generation;
  json["isUnknown"] = model.isUnknown;
  json["modelID"] = toJson(model.modelID);
  return json;
}

DeviceModel deviceModelFromJson(const Json& json) {
  requireObject(json, {});
  DeviceModel model;
  model.id = decodeString(requireKey(json, "id", {}), {"id"});
  model.localizedMarketingName =
      decodeString(requireKey(json, "localizedMarketingName", {}), {"localizedMarketingName"});
  model.productName = decodeString(requireKey(json, "productName", {}), {"productName"});
  // Optional members: a missing key and a null value both mean absent.
  if (const auto found = json.find("inchSize"); found != json.end() && !found->is_null()) {
    model.inchSize = decodeDecimal(*found, {"inchSize"});
  }
  if (const auto found = json.find("generation"); found != json.end() && !found->is_null()) {
    model.generation = decodeInt(*found, {"generation"});
  }
  model.isUnknown = decodeBool(requireKey(json, "isUnknown", {}), {"isUnknown"});
  model.modelID = decodeModelID(requireKey(json, "modelID", {}), {"modelID"});
  return model;
}

Json toJson(DeviceModelID id) {
  return Json(std::string(rawValue(id)));
}

DeviceModelID deviceModelIDFromJson(const Json& json) {
  return decodeModelID(json, {});
}

Json toJson(DeviceFinish finish) {
  return Json(std::string(rawValue(finish)));
}

DeviceFinish deviceFinishFromJson(const Json& json) {
  return decodeFinish(json, {});
}

Json toJson(DeviceFamily family) {
  return encodeCase(kFamilyCases, family);
}

DeviceFamily deviceFamilyFromJson(const Json& json) {
  return decodeCase(kFamilyCases, json);
}

Json toJson(DeviceShape shape) {
  return encodeCase(kShapeCases, shape);
}

DeviceShape deviceShapeFromJson(const Json& json) {
  return decodeCase(kShapeCases, json);
}

}  // namespace rimlo
