#pragma once
#include <gst/gst.h>

namespace rimlo::platform {

// Registers, once per process and without a plugin, the simulated devices' GStreamer pieces:
// the device provider "rimlovirtualdeviceprovider" (Video/Source and Audio/Source devices that
// follow VirtualDeviceRegistry, unique identifier in the property "rimlo.unique-id") and the
// source elements "rimlovirtualvideosrc" (live NV12 phone screen) and "rimlovirtualaudiosrc"
// (live 48 kHz stereo tone with a click at every whole second), both with a "device-id" property.
void registerVirtualCaptureElements();

// The GStreamer device property that carries a capture device's unique identifier.
inline constexpr const char* kUniqueIDProperty = "rimlo.unique-id";

GType virtualVideoSourceType();
GType virtualAudioSourceType();

}  // namespace rimlo::platform
