#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "typed-settings/StorageKey.h"

namespace rimlo {

// The settings of one device, kept under the device's identifier.
struct DeviceSpecificSettings {
  // Whether a window opens when the device becomes available; stored as its raw string.
  enum class OpenWindowSetting { followDefault, openWindow, doNothing };

  OpenWindowSetting onConnectOpenWindow = OpenWindowSetting::followDefault;
  // The hardware identifier of the model the user chose for the device, such as "iPhone15,2".
  std::optional<std::string> deviceModelID;

  bool operator==(const DeviceSpecificSettings&) const = default;
};

// "followDefault", "openWindow", "doNothing".
const char* rawValue(DeviceSpecificSettings::OpenWindowSetting setting);
std::optional<DeviceSpecificSettings::OpenWindowSetting> openWindowSettingFromRaw(std::string_view raw);

// Device identifier → settings; stored as one JSON text.
using DeviceSpecificSettingsMap = std::map<std::string, DeviceSpecificSettings>;

// The map's JSON text: an object from device identifier to {"onConnectOpenWindow": raw string,
// "deviceModelID": text, left out when none}. Never fails; "{}" should encoding ever fail (logged and
// reported).
std::string encodeDeviceSpecificSettings(const DeviceSpecificSettingsMap& map);

// The map in a JSON text. Text that is no JSON object yields nothing; inside an object each record is
// decoded on its own, and a record that does not decode (no or an unknown "onConnectOpenWindow", a
// "deviceModelID" that is no text) is left out, so one bad record never costs the others. Each failure
// is logged and reported to Diagnostics.
std::optional<DeviceSpecificSettingsMap> decodeDeviceSpecificSettings(std::string_view text);

template <>
struct RawValueTraits<DeviceSpecificSettingsMap> {
  using RawValue = std::string;
  static std::optional<DeviceSpecificSettingsMap> make(const RawValue& raw) {
    return decodeDeviceSpecificSettings(raw);
  }
  static RawValue raw(const DeviceSpecificSettingsMap& map) { return encodeDeviceSpecificSettings(map); }
};

template <>
struct RawValueTraits<DeviceSpecificSettings::OpenWindowSetting> {
  using RawValue = std::string;
  static std::optional<DeviceSpecificSettings::OpenWindowSetting> make(const RawValue& raw) {
    return openWindowSettingFromRaw(raw);
  }
  static RawValue raw(const DeviceSpecificSettings::OpenWindowSetting& setting) { return rawValue(setting); }
};

// Writers of one device's entry: the map is read, the entry (made with the defaults when missing)
// changed, and the whole map written back. Main thread.
void setOnConnectOpenWindow(UserDefaults& defaults, const std::string& deviceId,
                            DeviceSpecificSettings::OpenWindowSetting setting);
void setDeviceModelID(UserDefaults& defaults, const std::string& deviceId, std::optional<std::string> deviceModelID);

// The model identifier the user chose for the device, read afresh; nothing without entry or model.
std::optional<std::string> storedDeviceModelID(const std::string& deviceId,
                                               const UserDefaults& defaults = UserDefaults::standard());
// The catalogue model the user chose for the device (by the device's identifier); nothing without
// entry or model, or when the catalogue does not know the stored identifier.
std::optional<DeviceModel> storedDeviceModel(const std::string& deviceId,
                                             const UserDefaults& defaults = UserDefaults::standard());

}  // namespace rimlo
