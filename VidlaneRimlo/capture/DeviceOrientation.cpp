#include "VidlaneRimlo/capture/DeviceOrientation.h"

#include <array>
#include <utility>

namespace rimlo {

namespace {

constexpr std::array<std::pair<DeviceOrientation, std::string_view>, 4> kDeviceOrientations = {{
    {DeviceOrientation::portrait, "portrait"},
    {DeviceOrientation::portraitUpsideDown, "portraitUpsideDown"},
    {DeviceOrientation::landscapeRight, "landscapeRight"},
    {DeviceOrientation::landscapeLeft, "landscapeLeft"},
}};

constexpr std::array<std::pair<RotationDirection, std::string_view>, 3> kRotationDirections = {{
    {RotationDirection::instant, "instant"},
    {RotationDirection::clockwise, "clockwise"},
    {RotationDirection::counterClockwise, "counterClockwise"},
}};

template <class Table, class Value>
std::string_view lookUpText(const Table& table, Value value) {
  for (const auto& [entry, text] : table) {
    if (entry == value) return text;
  }
  return {};
}

template <class Value, class Table>
std::optional<Value> lookUpValue(const Table& table, std::string_view text) {
  for (const auto& [entry, raw] : table) {
    if (raw == text) return entry;
  }
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(DeviceOrientation orientation) { return lookUpText(kDeviceOrientations, orientation); }
std::string_view rawValue(RotationDirection direction) { return lookUpText(kRotationDirections, direction); }

std::optional<DeviceOrientation> deviceOrientationFromRawValue(std::string_view text) {
  return lookUpValue<DeviceOrientation>(kDeviceOrientations, text);
}
std::optional<RotationDirection> rotationDirectionFromRawValue(std::string_view text) {
  return lookUpValue<RotationDirection>(kRotationDirections, text);
}

}  // namespace rimlo
