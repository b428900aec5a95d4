#pragma once
#include <string>
#include <string_view>

#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/discovery/DeviceAvailability.h"

namespace rimlo {

// The connection status a live device view shows over the device's screen.
enum class ExternalDeviceCaptureStatus {
  available,             // the live picture is current
  connecting,            // available, no sample yet
  waitingUnlockedShort,  // no first sample within the capture's short time-out
  waitingUnlockedLong,   // no first sample within the capture's long time-out
  deviceLocked,          // samples stopped arriving
  disconnected,          // the device is not available
};

// The case name, for logs and test output.
std::string_view debugDescription(ExternalDeviceCaptureStatus status);

// The status for a device's availability and its capture's sample timing. Some models pause their
// stream briefly while showing a still screen; for them the short after-samples time-out still
// counts as live. Pure; any thread.
ExternalDeviceCaptureStatus currentCaptureStatus(DeviceAvailability availability, CaptureSampleTiming sampleTiming,
                                                 const DeviceModel& model);

// The word for the device's kind in status texts: "iPhone", "iPod touch", "iPad", "Apple TV",
// "Vision Pro" (models outside the catalogue count as iPhones).
std::string familyWord(const DeviceModel& model);

}  // namespace rimlo
