#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Rimlo/menus/AppMenuHolder.h"
#include "Rimlo/windows/DeviceWindowServices.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "VidlaneRimlo/discovery/RecordDiscoverySource.h"
#include "foundation/globals/Installed.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

// How an onboarding window starts: the first run, a new device, or one known device.
enum class OnboardingVariant { firstTimeOnboarding, connectNewDevice, connectDevice };

// The symbol a device is listed with: its model's system image, "iphone" without a model.
std::string deviceSymbolName(const ExternalDevice& device);

// The status item's menu: the devices that can be mirrored (each opens or fronts its windows),
// "Connect device...", "Send feedback...", "Settings..." and the quit item. Rebuilt whenever the
// observed device list changes. Onboarding is asked for through onboardingRequested(). Main thread;
// `devices` is held, `router` and what `services` names must outlive the menu.
class StatusMenu final : public AppMenuHolder {
  Q_OBJECT
 public:
  StatusMenu(ActionRouter& router, std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> devices,
             DeviceWindowServices services);

  // The process's status menu, installed by the shell.
  static StatusMenu& shared() { return Installed<StatusMenu>::get(); }

  AppMenu appMenu() const override;
  // The listed devices: the source's, in order, without those not connected.
  std::vector<ExternalDeviceRef> devices() const;

 public slots:
  void onboardDevice();
  void openSettings();
  void sendFeedback();
  // `sender` is the chosen item (a QAction whose data is the device).
  void openDevice(QObject* sender);

 signals:
  // Onboarding in `variant`; `device` only for connectDevice.
  void onboardingRequested(rimlo::OnboardingVariant variant, rimlo::ExternalDeviceRef device);

 private:
  const Logger logger_ = Logger::app("Rimlo/StatusMenu");
  std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> allExternalDevices_;
  const DeviceWindowServices services_;
};

}  // namespace rimlo
