#include "VidlaneRimlo/catalog/DeviceFinish.h"

#include <array>

namespace rimlo {

namespace {

using enum DeviceFinish;

struct FinishRow {
  DeviceFinish finish;
  const char* rawValue;
  const char* plainName;
};

constexpr FinishRow kFinishes[] = {
    {black, "black", "Black"},       {blue, "blue", "Blue"},       {green, "green", "Green"},
    {pink, "pink", "Pink"},          {purple, "purple", "Purple"}, {red, "red", "Red"},
    {special, "special", "Special"}, {white, "white", "White"},    {yellow, "yellow", "Yellow"},
};

constexpr std::array kAllFinishes = {black, blue, green, pink, purple, red, special, white, yellow};

const FinishRow& rowOf(DeviceFinish finish) {
  const auto index = static_cast<std::size_t>(finish);
  return index < std::size(kFinishes) ? kFinishes[index] : kFinishes[0];
}

}  // namespace

std::string_view rawValue(DeviceFinish finish) {
  return rowOf(finish).rawValue;
}

std::optional<DeviceFinish> deviceFinishFromRawValue(std::string_view rawValue) {
  for (const FinishRow& row : kFinishes) {
    if (rawValue == row.rawValue) return row.finish;
  }
  return std::nullopt;
}

std::span<const DeviceFinish> allDeviceFinishes() {
  return kAllFinishes;
}

std::string_view plainName(DeviceFinish finish) {
  return rowOf(finish).plainName;
}

}  // namespace rimlo
