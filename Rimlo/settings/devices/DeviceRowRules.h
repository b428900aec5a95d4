#pragma once
#include <QString>
#include <cstddef>
#include <optional>
#include <string>

#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/shell/DesktopServices.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"

namespace rimlo {

// What the device table shows of one device, as pure rules over the record and the stored map.
// Main thread (the records are read as they stand).

// The symbol name a row's icon is drawn from: the device's own model's, else the model stored for it
// (chosen during onboarding); none: our "custom.rectangle.portrait.badge.questionmark" picture.
std::optional<std::string> deviceRowSymbol(const ExternalDevice& device, const DeviceSpecificSettingsMap& stored);

// "Connected", "Not connected", else "Unavailable: " and the hint for the device's kind (its own
// model's family, else Apple TV when it looks like one, else none; a stored model never counts).
// A hint that is empty (nothing to suggest) reads "Unavailable" alone.
QString deviceRowStatus(const ExternalDevice& device);

// The entry a device's picker reads: the stored one, else {followDefault, no model}.
DeviceSpecificSettings deviceEntry(const DeviceSpecificSettingsMap& stored, const std::string& deviceId);

// The word the forget texts name a device by: its own model's family, "device" without a model or
// without a device.
QString forgetKindName(const ExternalDeviceRef& device);

// The single entry of a row's context menu: "Forget <n> devices..." when `count` rows are selected
// (2 or more) and the clicked row is one of them, else "Forget this <kind>...".
QString forgetMenuText(const ExternalDeviceRef& clicked, bool clickedIsSelected, std::size_t selectedCount);

// The confirmations, "Forget" (destructive, the default) then "Cancel" (Escape). Index 0 forgets.
Alert singleForgetAlert(const ExternalDeviceRef& device);
Alert multiForgetAlert(std::size_t count);

}  // namespace rimlo
