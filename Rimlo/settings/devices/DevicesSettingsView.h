#pragma once
#include <QWidget>
#include <memory>

#include "Rimlo/settings/devices/DevicesSpecificSettings.h"

class QCheckBox;

namespace rimlo {

// What the Devices pane works with; everything named outlives the pane.
struct DevicesPaneServices {
  std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> devices;
  UserDefaults& settings;
  DesktopServices& desktop;
};

// The Devices pane: "On connecting a device:" with "Open window" and "Mute audio" bound to
// onConnectOpenWindow and onConnectMuteDevices (written at once, redrawn when written elsewhere),
// and under them the devices table. Main thread only.
class DevicesSettingsView final : public QWidget {
  Q_OBJECT

 public:
  explicit DevicesSettingsView(const DevicesPaneServices& services, QWidget* parent = nullptr);

  QCheckBox* openWindowBox() const { return openWindow_; }
  QCheckBox* muteAudioBox() const { return muteAudio_; }
  DevicesSpecificSettings* specific() const { return specific_; }

 signals:
  // The plus button: the host opens onboarding for a new device.
  void connectDeviceRequested();

 private:
  QCheckBox* openWindow_;
  QCheckBox* muteAudio_;
  DevicesSpecificSettings* specific_;
};

// The pane as the settings window lists it: identifier, toolbar title and icon symbol.
inline constexpr const char* kDevicesPaneIdentifier = "devices";
inline constexpr const char* kDevicesPaneTitle = "Devices";
inline constexpr const char* kDevicesPaneSymbol = "iphone.gen3";

std::unique_ptr<DevicesSettingsView> makeDevicesSettingsPane(const DevicesPaneServices& services);

}  // namespace rimlo
