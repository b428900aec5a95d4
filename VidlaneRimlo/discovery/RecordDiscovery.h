#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/signals/Stream.h"
#include "platform/MediaDeviceMonitor.h"

namespace rimlo {

// One microphone of this computer.
struct AudioDevice {
  platform::MediaDeviceInfo captureDevice;
  bool isLidClosed = false;  // only the built-in microphone, while the lid is found closed

  const std::string& id() const { return captureDevice.uniqueID; }
  const std::string& localizedName() const { return captureDevice.localizedName; }
  const std::string& modelID() const { return captureDevice.modelID; }
  const std::string& manufacturer() const { return captureDevice.manufacturer; }
  bool operator==(const AudioDevice&) const = default;
};

// One camera of this computer, built in or plugged in.
struct VideoDevice {
  platform::MediaDeviceInfo captureDevice;

  const std::string& id() const { return captureDevice.uniqueID; }
  const std::string& localizedName() const { return captureDevice.localizedName; }
  const std::string& modelID() const { return captureDevice.modelID; }
  const std::string& manufacturer() const { return captureDevice.manufacturer; }
  bool isSuspended() const { return captureDevice.isSuspended; }
  bool operator==(const VideoDevice&) const = default;
};

// Lists the computer's microphones and cameras as they come and go. Each stream follows its own
// monitor for as long as the stream lives; dropping the stream ends every observation it made.
class RecordDiscovery {
 public:
  static constexpr const char* kBuiltInMicrophoneID = "BuiltInMicrophoneDevice";
  static constexpr const char* kBuiltInCameraModelID = "FaceTime HD Camera";

  // `macModelIdentifier` is the computer's model identifier when it is a Mac ("MacBookPro15,1"),
  // none otherwise; it decides whether a suspended built-in camera means a closed lid.
  RecordDiscovery(std::shared_ptr<platform::MediaDeviceMonitorFactory> monitors,
                  std::optional<std::string> macModelIdentifier);

  // Microphone lists: the current one at once, then one per change of the microphones and one per
  // change of the built-in camera's suspended state (the camera is chosen when the stream is made).
  Stream<std::vector<AudioDevice>> audioDevices() const;
  // Camera lists: the current one at once, then one per change, suspension changes included.
  Stream<std::vector<VideoDevice>> videoDevices() const;

  // The microphone list for `microphones` given the built-in camera (if any).
  static std::vector<AudioDevice> currentAudioDevices(const std::optional<platform::MediaDeviceInfo>& camera,
                                                      const std::vector<platform::MediaDeviceInfo>& microphones,
                                                      bool macDetectsClosedLid);

 private:
  std::shared_ptr<platform::MediaDeviceMonitorFactory> monitors_;
  std::optional<std::string> macModelIdentifier_;
};

}  // namespace rimlo
