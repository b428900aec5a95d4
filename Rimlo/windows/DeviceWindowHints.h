#pragma once
#include <QString>

#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/liveview/ExternalDeviceViewError.h"

class QWidget;

namespace rimlo {

class DeviceWindowView;

// The pieces of its content that a device window gives the live view. Each returns a new widget
// that the caller owns. Main thread only.

// Shown while the device sends no picture: what to try, and "Open Help Page" (counted as "Help
// Clicked", "Variant" "Device Window Not Working Hint") for the page on connecting a device.
QWidget* makeNotWorkingHint(DeviceWindowView& view);

// Shown while the live view holds `error`. A refused camera explains the permission, offers "Open
// Settings" where the desktop has camera privacy settings and, after a delay, a help link; any
// other error is logged, reported to the crash reports, ends the mirror's transaction as an
// internal error, and shows its texts with a help button.
QWidget* makeErrorView(DeviceWindowView& view, const ExternalDeviceViewError& error);

// The texts the views show.
QString notWorkingHintText(const DeviceModel& model);
QString cameraPermissionText(const DeviceModel& model);
// The error's description ("Cannot Record" reads "Cannot Mirror"), then its failure reason on a
// line of its own when it has one.
QString unexpectedErrorText(const ExternalDeviceViewError& error);

}  // namespace rimlo
