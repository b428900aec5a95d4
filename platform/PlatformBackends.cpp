#include "platform/PlatformBackends.h"

#include <string>
#include <vector>

#include "foundation/logging/Logger.h"

#include "platform/MergedCaptureDeviceDirectory.h"
#include "platform/MergedMobileDeviceService.h"
#include "platform/MergedServiceBrowser.h"
#include "platform/linux/AvahiServiceBrowser.h"
#include "platform/linux/GstCaptureDeviceDirectory.h"
#include "platform/linux/GstMediaDeviceMonitor.h"
#include "platform/linux/LibimobiledeviceMobileDeviceService.h"
#include "platform/linux/LinuxScreenCaptureDevices.h"
#include "platform/linux/PulseSystemVolume.h"
#include "platform/linux/SysfsUsbAuthorization.h"
#include "platform/linux/V4l2CameraAccess.h"
#include "platform/linux/WirelessCaptureDevices.h"
#include "platform/linux/X11WindowList.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "platform/linux/usbscreen/LibusbTransport.h"
#include "platform/linux/usbscreen/UsbScreenDevices.h"
#include "platform/linux/usbscreen/UsbScreenElements.h"
#include "platform/virtual/VirtualCaptureElements.h"
#include "platform/virtual/VirtualLoginItem.h"
#include "platform/virtual/VirtualMobileDeviceService.h"
#include "platform/virtual/VirtualServiceBrowser.h"
#include "platform/virtual/VirtualUsbAuthorization.h"
#include "platform/virtual/usbscreen/SimulatedUsbScreenDevice.h"

namespace rimlo::platform {
namespace {

// One backend: what it offers of each service, null where it offers nothing. The registry is the
// simulated devices' (never null for the simulated backend).
struct Backend {
  const char* name;
  std::unique_ptr<MobileDeviceService> (*mobileDevices)(VirtualDeviceRegistry* registry);
  std::shared_ptr<ServiceBrowserFactory> (*serviceBrowsers)(VirtualDeviceRegistry* registry);
  std::shared_ptr<MediaDeviceMonitorFactory> (*mediaDeviceMonitors)(Executor& pool);
  std::unique_ptr<CaptureDeviceDirectory> (*captureDevices)(VirtualDeviceRegistry* registry);
  bool (*wirelessCaptureDevices)(bool allowed);
  // The devices that stream their screen over USB.
  std::shared_ptr<usbscreen::UsbBus> (*usbScreenBus)(VirtualDeviceRegistry* registry);
  // The desktop's windows; null where the backend cannot list them here.
  std::unique_ptr<WindowListService> (*windowList)();
  std::unique_ptr<UsbAuthorization> (*usbAuthorization)(VirtualDeviceRegistry* registry);
  std::shared_ptr<CameraAccess> (*cameraAccess)(VirtualDeviceRegistry* registry);
  std::shared_ptr<ScreenCaptureDevices> (*screenCaptureDevices)(VirtualDeviceRegistry* registry);
  // The computer's sound output volume; null where the backend has none.
  std::unique_ptr<SystemVolume> (*systemVolume)();
  // Starting the program at login; null where the backend has no say in it.
  std::unique_ptr<LoginItem> (*loginItem)();
};

const Backend kSystem{
    "system",
    [](VirtualDeviceRegistry*) -> std::unique_ptr<MobileDeviceService> {
      return std::make_unique<LibimobiledeviceMobileDeviceService>();
    },
    [](VirtualDeviceRegistry*) -> std::shared_ptr<ServiceBrowserFactory> {
      return std::make_shared<AvahiServiceBrowserFactory>();
    },
    [](Executor& pool) -> std::shared_ptr<MediaDeviceMonitorFactory> {
      return std::make_shared<GstMediaDeviceMonitorFactory>(pool);
    },
    [](VirtualDeviceRegistry*) -> std::unique_ptr<CaptureDeviceDirectory> {
      return std::make_unique<GstCaptureDeviceDirectory>();
    },
    &linuxSetWirelessCaptureDevicesAllowed,
    [](VirtualDeviceRegistry*) -> std::shared_ptr<usbscreen::UsbBus> {
      return std::make_shared<usbscreen::LibusbBus>();
    },
    []() -> std::unique_ptr<WindowListService> { return X11WindowList::fromQtApplication(); },
    [](VirtualDeviceRegistry*) -> std::unique_ptr<UsbAuthorization> {
      return std::make_unique<SysfsUsbAuthorization>();
    },
    [](VirtualDeviceRegistry*) -> std::shared_ptr<CameraAccess> { return std::make_shared<V4l2CameraAccess>(); },
    [](VirtualDeviceRegistry*) -> std::shared_ptr<ScreenCaptureDevices> {
      return std::make_shared<LinuxScreenCaptureDevices>();
    },
    []() -> std::unique_ptr<SystemVolume> { return std::make_unique<PulseSystemVolume>(); },
    []() -> std::unique_ptr<LoginItem> { return XdgAutostartLoginItem::forRunningProgram(); },
};

const Backend kSimulated{
    "simulated",
    [](VirtualDeviceRegistry* registry) -> std::unique_ptr<MobileDeviceService> {
      return std::make_unique<VirtualMobileDeviceService>(*registry);
    },
    [](VirtualDeviceRegistry* registry) -> std::shared_ptr<ServiceBrowserFactory> {
      return std::make_shared<VirtualServiceBrowserFactory>(*registry);
    },
    nullptr,  // simulated devices have no cameras or microphones of the computer
    [](VirtualDeviceRegistry* registry) -> std::unique_ptr<CaptureDeviceDirectory> {
      return std::make_unique<GstCaptureDeviceDirectory>(makeVirtualDeviceProvider(*registry));
    },
    nullptr,  // nor a system switch
    [](VirtualDeviceRegistry* registry) -> std::shared_ptr<usbscreen::UsbBus> {
      return std::make_shared<SimulatedUsbBus>(*registry);
    },
    nullptr,  // simulated devices have no windows on the computer's desktop
    [](VirtualDeviceRegistry* registry) -> std::unique_ptr<UsbAuthorization> {
      return std::make_unique<VirtualUsbAuthorization>(*registry);
    },
    [](VirtualDeviceRegistry* registry) -> std::shared_ptr<CameraAccess> { return registry->sharedCameraAccess(); },
    [](VirtualDeviceRegistry* registry) -> std::shared_ptr<ScreenCaptureDevices> {
      return registry->sharedScreenCaptureDevices();
    },
    nullptr,  // simulated devices play through the computer's own output
    []() -> std::unique_ptr<LoginItem> { return std::make_unique<VirtualLoginItem>(); },
};

std::vector<const Backend*> chosen(const BackendChoice& choice) {
  std::vector<const Backend*> backends;
  if (choice.system) backends.push_back(&kSystem);
  if (choice.simulated != nullptr) backends.push_back(&kSimulated);
  return backends;
}

// A factory that makes nothing: the table chose no backend that offers the service.
class NoMediaDeviceMonitors final : public MediaDeviceMonitorFactory {
  class Empty final : public MediaDeviceMonitor {
   public:
    std::vector<MediaDeviceInfo> devices() const override { return {}; }
    Subscription observeChanges(std::function<void()>) override { return {}; }
  };

 public:
  std::shared_ptr<MediaDeviceMonitor> makeMonitor(MediaDeviceClass) override { return std::make_shared<Empty>(); }
};

// A window list with no windows: a Wayland client may list none, nor may an offscreen one.
class NoWindowList final : public WindowListService {
 public:
  std::optional<QVariantList> copyWindowInfo(CGWindowListOption, CGWindowID) const override { return QVariantList{}; }
  std::optional<QVariantList> createDescriptions(const std::vector<CGWindowID>&) const override {
    return QVariantList{};
  }
};

// Without the system's backend there is no sound output to ask.
class NoSystemVolume final : public SystemVolume {
 public:
  AudioOutputDevice defaultOutputDevice() override { throw none(); }
  OutputVolume volume(const AudioOutputDevice&) override { throw none(); }
  bool isMuted(const AudioOutputDevice&) override { throw none(); }

 private:
  static SystemVolumeError none() { return SystemVolumeError(0, false, "No sound server was chosen"); }
};

// Without a backend that knows the cameras there is no camera to refuse.
class NoCameras final : public CameraAccess {
 public:
  CameraAuthorizationStatus status() override { return CameraAuthorizationStatus::authorized; }
  void requestAccess() override {}
};

// The switches of several backends: each is asked, in backend order, and the switch is on only
// when every one took it (a refusing one must not stop the others from being asked).
class MergedScreenCaptureDevices final : public ScreenCaptureDevices {
 public:
  explicit MergedScreenCaptureDevices(std::vector<std::shared_ptr<ScreenCaptureDevices>> backends)
      : backends_(std::move(backends)) {}
  bool allow() override {
    bool allowed = true;
    for (const auto& backend : backends_) allowed = backend->allow() && allowed;
    return allowed;
  }

 private:
  const std::vector<std::shared_ptr<ScreenCaptureDevices>> backends_;
};

// The devices held back at the USB protection of several backends, in backend order.
class MergedUsbAuthorization final : public UsbAuthorization {
 public:
  explicit MergedUsbAuthorization(std::vector<std::unique_ptr<UsbAuthorization>> backends)
      : backends_(std::move(backends)) {}
  std::vector<PendingUsbDevice> pendingDevices() override {
    std::vector<PendingUsbDevice> all;
    for (const auto& backend : backends_) {
      auto part = backend->pendingDevices();
      all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return all;
  }

 private:
  const std::vector<std::unique_ptr<UsbAuthorization>> backends_;
};

// The USB screen devices of several backends as one list, in backend order.
class MergedUsbScreenDeviceList final : public UsbScreenDeviceList {
 public:
  explicit MergedUsbScreenDeviceList(std::vector<std::shared_ptr<usbscreen::UsbScreenDevices>> backends)
      : backends_(std::move(backends)) {
    for (const auto& backend : backends_) observations_.push_back(backend->changed.connect([this] { changed.send(); }));
  }
  std::vector<UsbScreenDevice> devices() const override {
    std::vector<UsbScreenDevice> all;
    for (const auto& backend : backends_) {
      auto part = backend->devices();
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

 private:
  const std::vector<std::shared_ptr<usbscreen::UsbScreenDevices>> backends_;
  std::vector<Subscription> observations_;
};

}  // namespace

PlatformBackends::PlatformBackends(BackendChoice choice, Executor& pool) : choice_(choice), pool_(pool) {
  std::string names;
  std::vector<std::shared_ptr<ServiceBrowserFactory>> browsers;
  std::vector<std::unique_ptr<UsbAuthorization>> authorizations;
  std::vector<std::shared_ptr<ScreenCaptureDevices>> screenSwitches;
  for (const Backend* backend : chosen(choice_)) {
    names += names.empty() ? backend->name : std::string(", ") + backend->name;
    if (backend->serviceBrowsers) browsers.push_back(backend->serviceBrowsers(choice_.simulated));
    if (backend->mediaDeviceMonitors && !mediaDeviceMonitors_)
      mediaDeviceMonitors_ = backend->mediaDeviceMonitors(pool_);
    if (backend->usbAuthorization) authorizations.push_back(backend->usbAuthorization(choice_.simulated));
    // One permission answers for the process: the first backend's that knows one.
    if (backend->cameraAccess && !cameraAccess_) cameraAccess_ = backend->cameraAccess(choice_.simulated);
    if (backend->screenCaptureDevices) screenSwitches.push_back(backend->screenCaptureDevices(choice_.simulated));
    if (backend->systemVolume && !systemVolume_) systemVolume_ = backend->systemVolume();
    // The first backend's that knows one: the system's autostart entry wins over the simulated one.
    if (backend->loginItem && !loginItem_) loginItem_ = backend->loginItem();
  }
  serviceBrowsers_ = std::make_shared<MergedServiceBrowserFactory>(std::move(browsers));
  if (!mediaDeviceMonitors_) mediaDeviceMonitors_ = std::make_shared<NoMediaDeviceMonitors>();
  usbAuthorization_ = std::make_unique<MergedUsbAuthorization>(std::move(authorizations));
  if (!cameraAccess_) cameraAccess_ = std::make_shared<NoCameras>();
  screenCaptureDevices_ = std::make_unique<MergedScreenCaptureDevices>(std::move(screenSwitches));
  if (!systemVolume_) systemVolume_ = std::make_unique<NoSystemVolume>();
  if (!loginItem_) loginItem_ = std::make_unique<VirtualLoginItem>();
  Logger::app("platform/PlatformBackends").info("Platform backends: %{public}s", names.empty() ? "none" : names);
}

PlatformBackends::~PlatformBackends() = default;

std::unique_ptr<MobileDeviceService> PlatformBackends::makeMobileDeviceService() const {
  std::vector<std::unique_ptr<MobileDeviceService>> services;
  for (const Backend* backend : chosen(choice_)) {
    if (backend->mobileDevices) services.push_back(backend->mobileDevices(choice_.simulated));
  }
  return std::make_unique<MergedMobileDeviceService>(std::move(services));
}

CaptureDeviceDirectory& PlatformBackends::captureDevices() {
  std::lock_guard lock(captureDevicesMutex_);
  if (!captureDevices_) {
    std::vector<std::unique_ptr<CaptureDeviceDirectory>> directories;
    for (const Backend* backend : chosen(choice_)) {
      if (backend->captureDevices) directories.push_back(backend->captureDevices(choice_.simulated));
    }
    std::lock_guard usbLock(usbScreensMutex_);
    makeUsbScreens();
    for (const auto& screens : usbScreenBackends_) {
      directories.push_back(
          std::make_unique<GstCaptureDeviceDirectory>(usbscreen::makeUsbScreenDeviceProvider(screens)));
    }
    captureDevices_ = std::make_unique<MergedCaptureDeviceDirectory>(std::move(directories));
  }
  return *captureDevices_;
}

void PlatformBackends::makeUsbScreens() {
  if (usbScreens_) return;
  for (const Backend* backend : chosen(choice_)) {
    if (!backend->usbScreenBus) continue;
    usbScreenBackends_.push_back(std::make_shared<usbscreen::UsbScreenDevices>(backend->usbScreenBus(choice_.simulated),
                                                                               backend == &kSimulated));
  }
  usbScreens_ = std::make_unique<MergedUsbScreenDeviceList>(usbScreenBackends_);
}

UsbScreenDeviceList& PlatformBackends::usbScreens() {
  std::lock_guard lock(usbScreensMutex_);
  makeUsbScreens();
  return *usbScreens_;
}

std::shared_ptr<ServiceBrowserFactory> PlatformBackends::serviceBrowsers() const {
  return serviceBrowsers_;
}

std::shared_ptr<MediaDeviceMonitorFactory> PlatformBackends::mediaDeviceMonitors() const {
  return mediaDeviceMonitors_;
}

const WindowListService& PlatformBackends::windowList() {
  std::lock_guard lock(windowListMutex_);
  if (!windowList_) {
    // Only the system's desktop has windows: the first backend that lists them is the list.
    for (const Backend* backend : chosen(choice_)) {
      if (backend->windowList && (windowList_ = backend->windowList())) break;
    }
    if (!windowList_) windowList_ = std::make_unique<NoWindowList>();
  }
  return *windowList_;
}

bool PlatformBackends::setWirelessCaptureDevicesAllowed(bool allowed) const {
  bool taken = false;
  for (const Backend* backend : chosen(choice_)) {
    if (backend->wirelessCaptureDevices) taken = backend->wirelessCaptureDevices(allowed) || taken;
  }
  return taken;
}

}  // namespace rimlo::platform
