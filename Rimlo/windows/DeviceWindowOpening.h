#pragma once
#include <functional>
#include <string>
#include <vector>

#include "Rimlo/windows/DeviceWindowOpener.h"
#include "Rimlo/windows/DeviceWindowServices.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"

namespace rimlo {

class DeviceWindow;

// Every device window among the application's top-level widgets (first windows and duplicates,
// shown or hidden), in widget order. Main thread.
std::vector<DeviceWindow*> applicationDeviceWindows();

// Opens a window, with duplicate index 1, for each device of `devices` (in order) that has none yet
// and whose model is known (its own, else the catalogue model its per-device settings name), each
// inside the activation policy's opening bracket, and returns how many it opened. A device whose
// windows all exist but are hidden (they hid themselves when it went away) has its first window
// shown again, which counts too; a device with a visible window is skipped. The windows alive
// before the call are taken once, at its start. `opened` hears of every window made. Main thread.
long openDeviceWindows(const std::vector<ExternalDeviceRef>& devices, const DeviceWindowServices& services,
                       const std::function<void(DeviceWindow*)>& opened = {});

// The opener's main-queue side in the program: real device windows made with `services` (which
// must outlive this), onboarding through `openOnboarding`. Deletes every device window still alive
// when it goes, which releases their captures. Main thread.
class DeviceWindowOpening final : public DeviceWindowOpenerHost {
 public:
  using OnboardingOpener = std::function<void(const ExternalDeviceRef&, DeviceWindowOpener&)>;
  DeviceWindowOpening(DeviceWindowServices services, OnboardingOpener openOnboarding,
                      std::function<void(DeviceWindow*)> opened = {});
  ~DeviceWindowOpening() override;
  DeviceWindowOpening(const DeviceWindowOpening&) = delete;
  DeviceWindowOpening& operator=(const DeviceWindowOpening&) = delete;

  long openWindows(const std::vector<ExternalDeviceRef>& devices) override;
  void openOnboarding(const ExternalDeviceRef& device, DeviceWindowOpener& opener) override;
  std::vector<std::string> windowDeviceIds() const override;

 private:
  const DeviceWindowServices services_;
  const OnboardingOpener openOnboarding_;
  const std::function<void(DeviceWindow*)> opened_;
};

}  // namespace rimlo
