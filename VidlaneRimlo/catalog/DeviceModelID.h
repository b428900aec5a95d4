#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "VidlaneRimlo/catalog/CatalogIndex.h"

namespace rimlo {

// The closed list of hardware identifiers (product types) the catalogue knows, in declaration order,
// which is the order of every list of identifiers or models the catalogue hands out. Each case is its
// identifier with the comma replaced by an underscore; the first iPad's identifier is "iPad1_1"
// itself. Stored as the identifier string.
enum class DeviceModelID : std::uint8_t {
  // iPhone
  iPhone1_1,
  iPhone1_2,
  iPhone2_1,
  iPhone3_1,
  iPhone3_2,
  iPhone3_3,
  iPhone4_1,
  iPhone5_1,
  iPhone5_2,
  iPhone5_3,
  iPhone5_4,
  iPhone6_1,
  iPhone6_2,
  iPhone7_2,
  iPhone7_1,
  iPhone8_1,
  iPhone8_2,
  iPhone8_4,
  iPhone9_1,
  iPhone9_3,
  iPhone9_2,
  iPhone9_4,
  iPhone10_1,
  iPhone10_4,
  iPhone10_2,
  iPhone10_5,
  iPhone10_3,
  iPhone10_6,
  iPhone11_8,
  iPhone11_2,
  iPhone11_4,
  iPhone11_6,
  iPhone12_1,
  iPhone12_3,
  iPhone12_5,
  iPhone12_8,
  iPhone13_1,
  iPhone13_2,
  iPhone13_3,
  iPhone13_4,
  iPhone14_4,
  iPhone14_5,
  iPhone14_2,
  iPhone14_3,
  iPhone14_6,
  iPhone14_7,
  iPhone14_8,
  iPhone15_2,
  iPhone15_3,
  iPhone15_4,
  iPhone15_5,
  iPhone16_1,
  iPhone16_2,
  // iPod touch
  iPod1_1,
  iPod2_1,
  iPod3_1,
  iPod4_1,
  iPod5_1,
  iPod7_1,
  iPod9_1,
  // iPad
  iPad1_1,
  iPad2_1,
  iPad2_2,
  iPad2_3,
  iPad2_4,
  iPad2_5,
  iPad2_6,
  iPad2_7,
  iPad3_1,
  iPad3_2,
  iPad3_3,
  iPad3_4,
  iPad3_5,
  iPad3_6,
  iPad4_1,
  iPad4_2,
  iPad4_3,
  iPad4_4,
  iPad4_5,
  iPad4_6,
  iPad4_7,
  iPad4_8,
  iPad4_9,
  iPad5_1,
  iPad5_2,
  iPad5_3,
  iPad5_4,
  iPad6_3,
  iPad6_4,
  iPad6_7,
  iPad6_8,
  iPad6_11,
  iPad6_12,
  iPad7_1,
  iPad7_2,
  iPad7_3,
  iPad7_4,
  iPad7_5,
  iPad7_6,
  iPad7_11,
  iPad7_12,
  iPad8_1,
  iPad8_2,
  iPad8_3,
  iPad8_4,
  iPad8_5,
  iPad8_6,
  iPad8_7,
  iPad8_8,
  iPad8_9,
  iPad8_10,
  iPad8_11,
  iPad8_12,
  iPad11_1,
  iPad11_2,
  iPad11_3,
  iPad11_4,
  iPad11_6,
  iPad11_7,
  iPad12_1,
  iPad12_2,
  iPad13_1,
  iPad13_2,
  iPad13_4,
  iPad13_5,
  iPad13_6,
  iPad13_7,
  iPad13_8,
  iPad13_9,
  iPad13_10,
  iPad13_11,
  iPad13_16,
  iPad13_17,
  iPad13_18,
  iPad13_19,
  iPad14_1,
  iPad14_2,
  iPad14_3,
  iPad14_4,
  iPad14_5,
  iPad14_6,
  iPad14_8,
  iPad14_9,
  iPad14_10,
  iPad14_11,
  iPad16_3,
  iPad16_4,
  iPad16_5,
  iPad16_6,
  // Apple TV
  AppleTV1_1,
  AppleTV2_1,
  AppleTV3_1,
  AppleTV3_2,
  AppleTV5_3,
  AppleTV6_2,
  AppleTV11_1,
  AppleTV14_1,
  // vision
  RealityDevice14_1,
};

// The identifier string ("iPhone15,2", "iPad1_1"); empty for a value outside the list.
std::string_view rawValue(DeviceModelID id);
// The identifier with exactly this string: case-sensitive, no trimming; nothing for any other string.
std::optional<DeviceModelID> deviceModelIDFromRawValue(std::string_view rawValue);
// All 158 identifiers in declaration order.
std::span<const DeviceModelID> allDeviceModelIDs();

// Family and slot of the identifier; every identifier of the list has one.
std::optional<CatalogIndex> catalogIndex(DeviceModelID id);
// The slot, only when the identifier is an iPhone (respectively iPad) identifier.
std::optional<std::uint8_t> iPhoneSlot(DeviceModelID id);
std::optional<std::uint8_t> iPadSlot(DeviceModelID id);

// The identifiers whose string begins with `prefix` (plain, case-sensitive), in declaration order.
std::vector<DeviceModelID> idsWithPrefix(std::string_view prefix);
// idsWithPrefix of "iPhone", "iPod", "iPad", "AppleTV" and "RealityDevice", computed once.
const std::vector<DeviceModelID>& iPhoneIDs();
const std::vector<DeviceModelID>& iPodIDs();
const std::vector<DeviceModelID>& iPadIDs();
const std::vector<DeviceModelID>& appleTVIDs();
const std::vector<DeviceModelID>& visionIDs();

}  // namespace rimlo
