#include "typed-settings/PropertyValue.h"

#include <QDir>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "foundation/encoding/Base64.h"

namespace rimlo {

namespace {
using nlohmann::json;

constexpr const char* kDataTag = "$data";
constexpr const char* kUrlTag = "$url";
constexpr const char* kRealTag = "$real";
constexpr const char* kDictionaryTag = "$dict";

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A whole text that is a decimal integer or a finite real.
std::optional<std::variant<std::int64_t, double>> numberInText(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t integer = 0;
  if (auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
      error == std::errc() && end == text.data() + text.size()) {
    return integer;
  }
  double real = 0;
  if (auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), real);
      (error == std::errc() || error == std::errc::result_out_of_range) && end == text.data() + text.size() &&
      std::isfinite(real)) {
    return real;
  }
  return std::nullopt;
}

std::int64_t clampedInteger(double real) {
  if (std::isnan(real)) return 0;
  constexpr double kMax = 9223372036854775807.0;
  if (real >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (real <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(real);
}

std::string realText(double real) {
  if (std::isnan(real)) return "nan";
  if (std::isinf(real)) return real > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, real);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

bool looksTagged(const PropertyDictionary& dictionary) {
  if (dictionary.size() != 1) return false;
  const std::string& key = dictionary.begin()->first;
  return key == kDataTag || key == kUrlTag || key == kRealTag || key == kDictionaryTag;
}
}  // namespace

bool PropertyValue::operator==(const PropertyValue& other) const {
  return storage_ == other.storage_;
}

std::string PropertyValue::logDescription() const {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>) {
          return value ? "Bool true" : "Bool false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return "Integer " + std::to_string(value);
        } else if constexpr (std::is_same_v<T, double>) {
          return "Real " + realText(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "String \"" + value + "\"";
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return "Data (" + std::to_string(value.size()) + " bytes)";
        } else if constexpr (std::is_same_v<T, QUrl>) {
          return "URL " + value.toString().toStdString();
        } else if constexpr (std::is_same_v<T, PropertyArray>) {
          return "Array (" + std::to_string(value.size()) + " items)";
        } else {
          return "Dictionary (" + std::to_string(value.size()) + " entries)";
        }
      },
      storage_);
}

bool asBool(const PropertyValue& value) {
  if (const bool* flag = value.get<bool>()) return *flag;
  if (const auto* integer = value.get<std::int64_t>()) return *integer != 0;
  if (const double* real = value.get<double>()) return *real != 0 && !std::isnan(*real);
  if (const auto* text = value.get<std::string>()) {
    const std::string_view word = trimmed(*text);
    if (equalsIgnoringCase(word, "yes") || equalsIgnoringCase(word, "true")) return true;
    if (equalsIgnoringCase(word, "no") || equalsIgnoringCase(word, "false")) return false;
    if (auto number = numberInText(word)) {
      return std::visit([](auto n) { return n != 0; }, *number);
    }
  }
  return false;
}

std::int64_t asInteger(const PropertyValue& value) {
  if (const bool* flag = value.get<bool>()) return *flag ? 1 : 0;
  if (const auto* integer = value.get<std::int64_t>()) return *integer;
  if (const double* real = value.get<double>()) return clampedInteger(*real);
  if (const auto* text = value.get<std::string>()) {
    if (auto number = numberInText(*text)) {
      if (const auto* integer = std::get_if<std::int64_t>(&*number)) return *integer;
      return clampedInteger(std::get<double>(*number));
    }
  }
  return 0;
}

double asDouble(const PropertyValue& value) {
  if (const bool* flag = value.get<bool>()) return *flag ? 1.0 : 0.0;
  if (const auto* integer = value.get<std::int64_t>()) return static_cast<double>(*integer);
  if (const double* real = value.get<double>()) return *real;
  if (const auto* text = value.get<std::string>()) {
    if (auto number = numberInText(*text)) {
      return std::visit([](auto n) { return static_cast<double>(n); }, *number);
    }
  }
  return 0.0;
}

std::optional<std::string> asString(const PropertyValue& value) {
  if (const auto* text = value.get<std::string>()) return *text;
  if (const bool* flag = value.get<bool>()) return std::string(*flag ? "1" : "0");
  if (const auto* integer = value.get<std::int64_t>()) return std::to_string(*integer);
  if (const double* real = value.get<double>()) return realText(*real);
  return std::nullopt;
}

std::optional<QUrl> asUrl(const PropertyValue& value) {
  if (const auto* url = value.get<QUrl>()) return *url;
  if (const auto* text = value.get<std::string>()) {
    QString path = QString::fromStdString(*text);
    if (path.isEmpty()) return std::nullopt;
    if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/"))) path.replace(0, 1, QDir::homePath());
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
  }
  return std::nullopt;
}

std::optional<Bytes> asData(const PropertyValue& value) {
  if (const auto* data = value.get<Bytes>()) return *data;
  return std::nullopt;
}

json toJson(const PropertyValue& value) {
  return std::visit(
      [](const auto& item) -> json {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string>) {
          return json(item);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isfinite(item)) return json(item);
          return json{{kRealTag, realText(item)}};
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return json{{kDataTag, base64Encode(item)}};
        } else if constexpr (std::is_same_v<T, QUrl>) {
          return json{{kUrlTag, item.toString(QUrl::FullyEncoded).toStdString()}};
        } else if constexpr (std::is_same_v<T, PropertyArray>) {
          json array = json::array();
          for (const auto& element : item) array.push_back(toJson(element));
          return array;
        } else {
          json object = json::object();
          for (const auto& [key, element] : item) object[key] = toJson(element);
          if (looksTagged(item)) return json{{kDictionaryTag, std::move(object)}};
          return object;
        }
      },
      value.storage());
}

std::optional<PropertyValue> propertyValueFromJson(const json& stored) {
  switch (stored.type()) {
    case json::value_t::boolean:
      return PropertyValue(stored.get<bool>());
    case json::value_t::number_integer:
      return PropertyValue(stored.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const auto unsignedValue = stored.get<std::uint64_t>();
      if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return PropertyValue(static_cast<std::int64_t>(unsignedValue));
      }
      return PropertyValue(static_cast<double>(unsignedValue));
    }
    case json::value_t::number_float:
      return PropertyValue(stored.get<double>());
    case json::value_t::string:
      return PropertyValue(stored.get<std::string>());
    case json::value_t::array: {
      PropertyArray array;
      array.reserve(stored.size());
      for (const auto& element : stored) {
        auto decoded = propertyValueFromJson(element);
        if (!decoded) return std::nullopt;
        array.push_back(std::move(*decoded));
      }
      return PropertyValue(std::move(array));
    }
    case json::value_t::object: {
      if (stored.size() == 1) {
        const auto member = stored.begin();
        const std::string& tag = member.key();
        const json& inner = member.value();
        if (tag == kDataTag) {
          if (!inner.is_string()) return std::nullopt;
          auto bytes = base64DecodeStrict(inner.get<std::string>());
          if (!bytes) return std::nullopt;
          return PropertyValue(std::move(*bytes));
        }
        if (tag == kUrlTag) {
          if (!inner.is_string()) return std::nullopt;
          QUrl url(QString::fromStdString(inner.get<std::string>()), QUrl::StrictMode);
          if (!url.isValid()) return std::nullopt;
          return PropertyValue(std::move(url));
        }
        if (tag == kRealTag) {
          if (!inner.is_string()) return std::nullopt;
          const auto text = inner.get<std::string>();
          if (text == "nan") return PropertyValue(std::numeric_limits<double>::quiet_NaN());
          if (text == "inf") return PropertyValue(std::numeric_limits<double>::infinity());
          if (text == "-inf") return PropertyValue(-std::numeric_limits<double>::infinity());
          return std::nullopt;
        }
        if (tag == kDictionaryTag) {
          if (!inner.is_object()) return std::nullopt;
          PropertyDictionary dictionary;
          for (const auto& [key, element] : inner.items()) {
            auto decoded = propertyValueFromJson(element);
            if (!decoded) return std::nullopt;
            dictionary.emplace(key, std::move(*decoded));
          }
          return PropertyValue(std::move(dictionary));
        }
      }
      PropertyDictionary dictionary;
      for (const auto& [key, element] : stored.items()) {
        auto decoded = propertyValueFromJson(element);
        if (!decoded) return std::nullopt;
        dictionary.emplace(key, std::move(*decoded));
      }
      return PropertyValue(std::move(dictionary));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace rimlo
