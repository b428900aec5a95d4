#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CameraAccess.h"
#include "platform/CaptureDevices.h"
#include "platform/LoginItem.h"
#include "platform/MediaDeviceMonitor.h"
#include "platform/MobileDeviceService.h"
#include "platform/ScreenCaptureDevices.h"
#include "platform/ServiceBrowser.h"
#include "platform/SystemVolume.h"
#include "platform/UsbAuthorization.h"
#include "platform/UsbScreenDevices.h"
#include "platform/WindowList.h"

namespace rimlo::platform {

class VirtualDeviceRegistry;
namespace usbscreen {
class UsbScreenDevices;
}

// Which backends serve a process: the system's (usbmuxd, GStreamer's devices, USB screen capture
// through libusb, Avahi) and, beside
// them, the simulated devices of a registry. Simulated devices join the real ones; they never
// replace them.
struct BackendChoice {
  bool system = true;
  VirtualDeviceRegistry* simulated = nullptr;  // must outlive the backends; none: no simulated devices
};

// The operating system's services as one table of backends, chosen once: every service joins the
// backends of the choice. The application shell makes the process's one; tests make their own.
// Any thread, except where said.
class PlatformBackends {
 public:
  // `pool` (which must outlive the backends) runs the services' background work.
  PlatformBackends(BackendChoice choice, Executor& pool);
  // Main thread (the system's service browser frees its daemon connection there).
  ~PlatformBackends();
  PlatformBackends(const PlatformBackends&) = delete;
  PlatformBackends& operator=(const PlatformBackends&) = delete;

  const BackendChoice& choice() const { return choice_; }
  // The simulated devices, or null.
  VirtualDeviceRegistry* simulatedDevices() const { return choice_.simulated; }

  // A new source of attach, detach and pairing events of every chosen backend.
  std::unique_ptr<MobileDeviceService> makeMobileDeviceService() const;
  // The capture devices (phones' screens and sound, cameras, microphones); made on first use.
  CaptureDeviceDirectory& captureDevices();
  // The phones and tablets whose screens stream over USB (real ones through libusb, simulated ones
  // played in process), also among captureDevices() under the same identifiers; made on first use.
  UsbScreenDeviceList& usbScreens();
  // DNS service discovery browses over the network and the simulated Apple TVs.
  std::shared_ptr<ServiceBrowserFactory> serviceBrowsers() const;
  // The computer's cameras and microphones.
  std::shared_ptr<MediaDeviceMonitorFactory> mediaDeviceMonitors() const;
  // Allows or disallows wireless screen-capture devices; whether the system took it.
  bool setWirelessCaptureDevicesAllowed(bool allowed) const;
  // The desktop's windows (X11's, through the Qt application's connection); an empty list where
  // they cannot be listed. Made on first use, which needs the Qt application to have started.
  const WindowListService& windowList();
  // The phones and tablets the computer's USB protection holds back, of every chosen backend.
  UsbAuthorization& usbAuthorization() const { return *usbAuthorization_; }
  // This program's camera permission: the system's when it is chosen, else the simulated devices'.
  CameraAccess& cameraAccess() const { return *cameraAccess_; }
  // The switch that lets screen-capture devices appear: on once every chosen backend took it.
  ScreenCaptureDevices& screenCaptureDevices() const { return *screenCaptureDevices_; }
  // The computer's sound output volume (PulseAudio's, PipeWire's alike); without the system's
  // backend every read fails with SystemVolumeError.
  SystemVolume& systemVolume() const { return *systemVolume_; }
  // Starting the program at login: the system's XDG autostart entry when it is chosen, else one
  // kept in memory.
  LoginItem& loginItem() const { return *loginItem_; }

 private:
  const BackendChoice choice_;
  Executor& pool_;
  std::shared_ptr<ServiceBrowserFactory> serviceBrowsers_;
  std::shared_ptr<MediaDeviceMonitorFactory> mediaDeviceMonitors_;
  std::unique_ptr<UsbAuthorization> usbAuthorization_;
  std::shared_ptr<CameraAccess> cameraAccess_;
  std::unique_ptr<ScreenCaptureDevices> screenCaptureDevices_;
  std::unique_ptr<SystemVolume> systemVolume_;
  std::unique_ptr<LoginItem> loginItem_;
  // The USB screen devices go after the directories that stream from them. Lock order:
  // captureDevicesMutex_ before usbScreensMutex_.
  std::mutex usbScreensMutex_;
  std::vector<std::shared_ptr<usbscreen::UsbScreenDevices>> usbScreenBackends_;  // guarded by usbScreensMutex_
  std::unique_ptr<UsbScreenDeviceList> usbScreens_;                              // guarded by usbScreensMutex_
  std::mutex captureDevicesMutex_;
  std::unique_ptr<CaptureDeviceDirectory> captureDevices_;  // guarded by captureDevicesMutex_
  std::mutex windowListMutex_;
  std::unique_ptr<WindowListService> windowList_;  // guarded by windowListMutex_

  // Makes the USB screen devices of every chosen backend once; with usbScreensMutex_ held.
  void makeUsbScreens();
};

}  // namespace rimlo::platform
