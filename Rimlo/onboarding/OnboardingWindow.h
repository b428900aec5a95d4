#pragma once
#include <memory>

#include "Rimlo/liveview/WaitingForDeviceWindow.h"
#include "Rimlo/status/StatusMenu.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "VidlaneRimlo/discovery/RecordDiscoverySource.h"

namespace rimlo {

class ActivationPolicy;
class DeviceWindowOpener;
class UserDefaults;

// The onboarding window, for now the waiting window: it lists the known devices with their status
// and hint until a device can be mirrored. While it is shown it holds a pause token of the window
// opener. It completes (closes, and hands the token back with the device) as soon as an available
// device with a known model (its own or the one its settings name) is listed, for connectDevice
// that device; closed by hand, it hands the token back with none. It never marks onboarding as
// completed. Main thread.
class OnboardingWindow {
 public:
  struct Environment {
    std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> devices;
    ActivationPolicy& activationPolicy;
    const UserDefaults& settings;
  };

  // Shows the one onboarding window in `variant` (`device` for connectDevice), pausing `opener`;
  // when one is open already, only brings it to the front. `opener` and what `environment` names
  // must outlive the window (close() it first).
  static void open(const Environment& environment, OnboardingVariant variant, ExternalDeviceRef device,
                   DeviceWindowOpener& opener);
  // The open window, or null.
  static WaitingForDeviceWindow* current();
  // Closes the open window, which hands its token back with no device.
  static void close();
};

}  // namespace rimlo
