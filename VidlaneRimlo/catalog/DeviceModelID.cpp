#include "VidlaneRimlo/catalog/DeviceModelID.h"

#include <array>
#include <string>
#include <unordered_map>

namespace rimlo {

namespace {

struct IdentifierRow {
  DeviceModelID id;
  const char* rawValue;
  DeviceFamily family;
  std::uint8_t slot;
};

// One row per identifier, in declaration order. Slots follow the products' order, not the
// identifiers': the iPads visit them out of order and "iPhone7,2" (iPhone 6) precedes "iPhone7,1".
using enum DeviceModelID;
using enum DeviceFamily;

constexpr IdentifierRow kIdentifiers[] = {
    {iPhone1_1, "iPhone1,1", iPhone, 0},
    {iPhone1_2, "iPhone1,2", iPhone, 1},
    {iPhone2_1, "iPhone2,1", iPhone, 2},
    {iPhone3_1, "iPhone3,1", iPhone, 3},
    {iPhone3_2, "iPhone3,2", iPhone, 3},
    {iPhone3_3, "iPhone3,3", iPhone, 3},
    {iPhone4_1, "iPhone4,1", iPhone, 4},
    {iPhone5_1, "iPhone5,1", iPhone, 5},
    {iPhone5_2, "iPhone5,2", iPhone, 5},
    {iPhone5_3, "iPhone5,3", iPhone, 6},
    {iPhone5_4, "iPhone5,4", iPhone, 6},
    {iPhone6_1, "iPhone6,1", iPhone, 7},
    {iPhone6_2, "iPhone6,2", iPhone, 7},
    {iPhone7_2, "iPhone7,2", iPhone, 8},
    {iPhone7_1, "iPhone7,1", iPhone, 9},
    {iPhone8_1, "iPhone8,1", iPhone, 10},
    {iPhone8_2, "iPhone8,2", iPhone, 11},
    {iPhone8_4, "iPhone8,4", iPhone, 12},
    {iPhone9_1, "iPhone9,1", iPhone, 13},
    {iPhone9_3, "iPhone9,3", iPhone, 13},
    {iPhone9_2, "iPhone9,2", iPhone, 14},
    {iPhone9_4, "iPhone9,4", iPhone, 14},
    {iPhone10_1, "iPhone10,1", iPhone, 15},
    {iPhone10_4, "iPhone10,4", iPhone, 15},
    {iPhone10_2, "iPhone10,2", iPhone, 16},
    {iPhone10_5, "iPhone10,5", iPhone, 16},
    {iPhone10_3, "iPhone10,3", iPhone, 17},
    {iPhone10_6, "iPhone10,6", iPhone, 17},
    {iPhone11_8, "iPhone11,8", iPhone, 18},
    {iPhone11_2, "iPhone11,2", iPhone, 19},
    {iPhone11_4, "iPhone11,4", iPhone, 20},
    {iPhone11_6, "iPhone11,6", iPhone, 20},
    {iPhone12_1, "iPhone12,1", iPhone, 21},
    {iPhone12_3, "iPhone12,3", iPhone, 22},
    {iPhone12_5, "iPhone12,5", iPhone, 23},
    {iPhone12_8, "iPhone12,8", iPhone, 24},
    {iPhone13_1, "iPhone13,1", iPhone, 25},
    {iPhone13_2, "iPhone13,2", iPhone, 26},
    {iPhone13_3, "iPhone13,3", iPhone, 27},
    {iPhone13_4, "iPhone13,4", iPhone, 28},
    {iPhone14_4, "iPhone14,4", iPhone, 29},
    {iPhone14_5, "iPhone14,5", iPhone, 30},
    {iPhone14_2, "iPhone14,2", iPhone, 31},
    {iPhone14_3, "iPhone14,3", iPhone, 32},
    {iPhone14_6, "iPhone14,6", iPhone, 33},
    {iPhone14_7, "iPhone14,7", iPhone, 34},
    {iPhone14_8, "iPhone14,8", iPhone, 35},
    {iPhone15_2, "iPhone15,2", iPhone, 36},
    {iPhone15_3, "iPhone15,3", iPhone, 37},
    {iPhone15_4, "iPhone15,4", iPhone, 38},
    {iPhone15_5, "iPhone15,5", iPhone, 39},
    {iPhone16_1, "iPhone16,1", iPhone, 40},
    {iPhone16_2, "iPhone16,2", iPhone, 41},
    {iPod1_1, "iPod1,1", iPod, 0},
    {iPod2_1, "iPod2,1", iPod, 1},
    {iPod3_1, "iPod3,1", iPod, 2},
    {iPod4_1, "iPod4,1", iPod, 3},
    {iPod5_1, "iPod5,1", iPod, 4},
    {iPod7_1, "iPod7,1", iPod, 5},
    {iPod9_1, "iPod9,1", iPod, 6},
    {iPad1_1, "iPad1_1", iPad, 0},
    {iPad2_1, "iPad2,1", iPad, 1},
    {iPad2_2, "iPad2,2", iPad, 1},
    {iPad2_3, "iPad2,3", iPad, 1},
    {iPad2_4, "iPad2,4", iPad, 1},
    {iPad2_5, "iPad2,5", iPad, 3},
    {iPad2_6, "iPad2,6", iPad, 3},
    {iPad2_7, "iPad2,7", iPad, 3},
    {iPad3_1, "iPad3,1", iPad, 2},
    {iPad3_2, "iPad3,2", iPad, 2},
    {iPad3_3, "iPad3,3", iPad, 2},
    {iPad3_4, "iPad3,4", iPad, 4},
    {iPad3_5, "iPad3,5", iPad, 4},
    {iPad3_6, "iPad3,6", iPad, 4},
    {iPad4_1, "iPad4,1", iPad, 5},
    {iPad4_2, "iPad4,2", iPad, 5},
    {iPad4_3, "iPad4,3", iPad, 5},
    {iPad4_4, "iPad4,4", iPad, 6},
    {iPad4_5, "iPad4,5", iPad, 6},
    {iPad4_6, "iPad4,6", iPad, 6},
    {iPad4_7, "iPad4,7", iPad, 7},
    {iPad4_8, "iPad4,8", iPad, 7},
    {iPad4_9, "iPad4,9", iPad, 7},
    {iPad5_1, "iPad5,1", iPad, 9},
    {iPad5_2, "iPad5,2", iPad, 9},
    {iPad5_3, "iPad5,3", iPad, 8},
    {iPad5_4, "iPad5,4", iPad, 8},
    {iPad6_3, "iPad6,3", iPad, 10},
    {iPad6_4, "iPad6,4", iPad, 10},
    {iPad6_7, "iPad6,7", iPad, 11},
    {iPad6_8, "iPad6,8", iPad, 11},
    {iPad6_11, "iPad6,11", iPad, 12},
    {iPad6_12, "iPad6,12", iPad, 12},
    {iPad7_1, "iPad7,1", iPad, 14},
    {iPad7_2, "iPad7,2", iPad, 14},
    {iPad7_3, "iPad7,3", iPad, 13},
    {iPad7_4, "iPad7,4", iPad, 13},
    {iPad7_5, "iPad7,5", iPad, 15},
    {iPad7_6, "iPad7,6", iPad, 15},
    {iPad7_11, "iPad7,11", iPad, 19},
    {iPad7_12, "iPad7,12", iPad, 19},
    {iPad8_1, "iPad8,1", iPad, 16},
    {iPad8_2, "iPad8,2", iPad, 16},
    {iPad8_3, "iPad8,3", iPad, 16},
    {iPad8_4, "iPad8,4", iPad, 16},
    {iPad8_5, "iPad8,5", iPad, 17},
    {iPad8_6, "iPad8,6", iPad, 17},
    {iPad8_7, "iPad8,7", iPad, 17},
    {iPad8_8, "iPad8,8", iPad, 17},
    {iPad8_9, "iPad8,9", iPad, 21},
    {iPad8_10, "iPad8,10", iPad, 21},
    {iPad8_11, "iPad8,11", iPad, 22},
    {iPad8_12, "iPad8,12", iPad, 22},
    {iPad11_1, "iPad11,1", iPad, 18},
    {iPad11_2, "iPad11,2", iPad, 18},
    {iPad11_3, "iPad11,3", iPad, 20},
    {iPad11_4, "iPad11,4", iPad, 20},
    {iPad11_6, "iPad11,6", iPad, 23},
    {iPad11_7, "iPad11,7", iPad, 23},
    {iPad12_1, "iPad12,1", iPad, 28},
    {iPad12_2, "iPad12,2", iPad, 28},
    {iPad13_1, "iPad13,1", iPad, 24},
    {iPad13_2, "iPad13,2", iPad, 24},
    {iPad13_4, "iPad13,4", iPad, 26},
    {iPad13_5, "iPad13,5", iPad, 26},
    {iPad13_6, "iPad13,6", iPad, 26},
    {iPad13_7, "iPad13,7", iPad, 26},
    {iPad13_8, "iPad13,8", iPad, 27},
    {iPad13_9, "iPad13,9", iPad, 27},
    {iPad13_10, "iPad13,10", iPad, 27},
    {iPad13_11, "iPad13,11", iPad, 27},
    {iPad13_16, "iPad13,16", iPad, 29},
    {iPad13_17, "iPad13,17", iPad, 29},
    {iPad13_18, "iPad13,18", iPad, 32},
    {iPad13_19, "iPad13,19", iPad, 32},
    {iPad14_1, "iPad14,1", iPad, 25},
    {iPad14_2, "iPad14,2", iPad, 25},
    {iPad14_3, "iPad14,3", iPad, 30},
    {iPad14_4, "iPad14,4", iPad, 30},
    {iPad14_5, "iPad14,5", iPad, 31},
    {iPad14_6, "iPad14,6", iPad, 31},
    {iPad14_8, "iPad14,8", iPad, 33},
    {iPad14_9, "iPad14,9", iPad, 33},
    {iPad14_10, "iPad14,10", iPad, 34},
    {iPad14_11, "iPad14,11", iPad, 34},
    {iPad16_3, "iPad16,3", iPad, 35},
    {iPad16_4, "iPad16,4", iPad, 35},
    {iPad16_5, "iPad16,5", iPad, 36},
    {iPad16_6, "iPad16,6", iPad, 36},
    {AppleTV1_1, "AppleTV1,1", appleTV, 0},
    {AppleTV2_1, "AppleTV2,1", appleTV, 1},
    {AppleTV3_1, "AppleTV3,1", appleTV, 2},
    {AppleTV3_2, "AppleTV3,2", appleTV, 2},
    {AppleTV5_3, "AppleTV5,3", appleTV, 3},
    {AppleTV6_2, "AppleTV6,2", appleTV, 4},
    {AppleTV11_1, "AppleTV11,1", appleTV, 5},
    {AppleTV14_1, "AppleTV14,1", appleTV, 6},
    {RealityDevice14_1, "RealityDevice14,1", vision, 0},
};
constexpr std::size_t kIdentifierCount = std::size(kIdentifiers);
static_assert(kIdentifierCount == 158);

constexpr bool rowsFollowDeclarationOrder() {
  for (std::size_t i = 0; i < kIdentifierCount; ++i) {
    if (static_cast<std::size_t>(kIdentifiers[i].id) != i) return false;
  }
  return true;
}
static_assert(rowsFollowDeclarationOrder());

constexpr std::array<DeviceModelID, kIdentifierCount> makeAllIDs() {
  std::array<DeviceModelID, kIdentifierCount> ids{};
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = kIdentifiers[i].id;
  return ids;
}
constexpr auto kAllIDs = makeAllIDs();

const IdentifierRow* rowOf(DeviceModelID id) {
  const auto index = static_cast<std::size_t>(id);
  return index < kIdentifierCount ? &kIdentifiers[index] : nullptr;
}

}  // namespace

std::string_view rawValue(DeviceModelID id) {
  const IdentifierRow* row = rowOf(id);
  return row ? std::string_view(row->rawValue) : std::string_view();
}

std::optional<DeviceModelID> deviceModelIDFromRawValue(std::string_view rawValue) {
  static const std::unordered_map<std::string_view, DeviceModelID> byRawValue = [] {
    std::unordered_map<std::string_view, DeviceModelID> map;
    for (const IdentifierRow& row : kIdentifiers) map.emplace(row.rawValue, row.id);
    return map;
  }();
  const auto found = byRawValue.find(rawValue);
  if (found == byRawValue.end()) return std::nullopt;
  return found->second;
}

std::span<const DeviceModelID> allDeviceModelIDs() {
  return kAllIDs;
}

std::optional<CatalogIndex> catalogIndex(DeviceModelID id) {
  const IdentifierRow* row = rowOf(id);
  if (!row) return std::nullopt;
  return CatalogIndex{row->family, row->slot};
}

std::optional<std::uint8_t> iPhoneSlot(DeviceModelID id) {
  const IdentifierRow* row = rowOf(id);
  if (!row || row->family != DeviceFamily::iPhone) return std::nullopt;
  return row->slot;
}

std::optional<std::uint8_t> iPadSlot(DeviceModelID id) {
  const IdentifierRow* row = rowOf(id);
  if (!row || row->family != DeviceFamily::iPad) return std::nullopt;
  return row->slot;
}

std::vector<DeviceModelID> idsWithPrefix(std::string_view prefix) {
  std::vector<DeviceModelID> ids;
  for (const IdentifierRow& row : kIdentifiers) {
    if (std::string_view(row.rawValue).starts_with(prefix)) ids.push_back(row.id);
  }
  return ids;
}

const std::vector<DeviceModelID>& iPhoneIDs() {
  static const std::vector<DeviceModelID> ids = idsWithPrefix("iPhone");
  return ids;
}
const std::vector<DeviceModelID>& iPodIDs() {
  static const std::vector<DeviceModelID> ids = idsWithPrefix("iPod");
  return ids;
}
const std::vector<DeviceModelID>& iPadIDs() {
  static const std::vector<DeviceModelID> ids = idsWithPrefix("iPad");
  return ids;
}
const std::vector<DeviceModelID>& appleTVIDs() {
  static const std::vector<DeviceModelID> ids = idsWithPrefix("AppleTV");
  return ids;
}
const std::vector<DeviceModelID>& visionIDs() {
  static const std::vector<DeviceModelID> ids = idsWithPrefix("RealityDevice");
  return ids;
}

}  // namespace rimlo
