#pragma once
#include <QUrl>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Bytes.h"

namespace rimlo {

class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue>;

// One value of the settings store: the property-list kinds (Bool, integer, real, text, data, URL,
// arrays and dictionaries). A plain value; copies are independent.
class PropertyValue {
 public:
  using Storage = std::variant<bool, std::int64_t, double, std::string, Bytes, QUrl, PropertyArray, PropertyDictionary>;

  PropertyValue() : storage_(false) {}
  PropertyValue(bool value) : storage_(value) {}
  PropertyValue(int value) : storage_(std::int64_t{value}) {}
  PropertyValue(std::int64_t value) : storage_(value) {}
  PropertyValue(double value) : storage_(value) {}
  PropertyValue(const char* value) : storage_(std::string(value)) {}
  PropertyValue(std::string value) : storage_(std::move(value)) {}
  PropertyValue(Bytes value) : storage_(std::move(value)) {}
  PropertyValue(QUrl value) : storage_(std::move(value)) {}
  PropertyValue(PropertyArray value) : storage_(std::move(value)) {}
  PropertyValue(PropertyDictionary value) : storage_(std::move(value)) {}

  const Storage& storage() const { return storage_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }
  // A number: Bool, integer or real (the platform keeps all three as one number kind).
  bool isNumber() const { return is<bool>() || is<std::int64_t>() || is<double>(); }

  bool operator==(const PropertyValue& other) const;

  // Text for logs: the kind and a short rendering, data as its length.
  std::string logDescription() const;

 private:
  Storage storage_;
};

// The store's conversions, applied when a value is read as another kind than it was written:
//   asBool:    a number is true when non-zero; a text is true for "YES"/"true" (any case), false for
//              "NO"/"false", else true when it reads as a non-zero number; everything else is false.
//   asInteger: a number (reals truncated toward zero, clamped), a numeric text likewise; otherwise 0.
//   asDouble:  a number, a numeric text; otherwise 0.0.
//   asString:  a text; a number as its text ("1"/"0" for a Bool, "42", "1.5"); otherwise nothing.
//   asUrl:     a URL; a text as the file URL of that path ("~" expanded); otherwise nothing.
//   asData:    data; otherwise nothing.
// A numeric text is a whole text (surrounding white space ignored) that parses as a decimal integer
// or a finite real.
bool asBool(const PropertyValue& value);
std::int64_t asInteger(const PropertyValue& value);
double asDouble(const PropertyValue& value);
std::optional<std::string> asString(const PropertyValue& value);
std::optional<QUrl> asUrl(const PropertyValue& value);
std::optional<Bytes> asData(const PropertyValue& value);

// The stored JSON form. Bool, integer, real, text, array and object map to their JSON kinds; the
// others are one-member objects: {"$data": Base64}, {"$url": text}, {"$real": "nan"|"inf"|"-inf"};
// a dictionary that would look like one of those is wrapped as {"$dict": {...}}.
nlohmann::json toJson(const PropertyValue& value);
// The value of a stored JSON form; nothing for JSON that is no stored form (null, bad Base64, ...).
std::optional<PropertyValue> propertyValueFromJson(const nlohmann::json& json);

}  // namespace rimlo
