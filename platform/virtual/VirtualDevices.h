#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/signals/Signal.h"
#include "platform/virtual/VirtualCameraAccess.h"
#include "platform/virtual/VirtualScreenCaptureDevices.h"

namespace rimlo::platform {

// What a simulated device says about itself. The layers above fill it from the device catalogue
// (screen size, colour codes) before the device is added.
struct VirtualDeviceSpec {
  std::string identifier;      // the unique identifier, shared by its mobile-device and capture sides
  std::string productType;     // hardware identifier, e.g. "iPhone15,2"
  std::string name;            // the name the user gave the device
  std::string marketingName;   // e.g. "iPhone 14 Pro"
  std::string deviceColor;     // the front colour code the device reports, empty when none
  std::string enclosureColor;  // the casing colour code, empty when none
  // Size of the screen in its natural orientation: portrait for a phone or tablet (its picture
  // turns with it), landscape for an Apple TV (whose picture never turns).
  int screenWidthPixels = 1170;
  int screenHeightPixels = 2532;
  int framesPerSecond = 60;
  bool isAppleTV = false;  // a wireless Apple TV: no mobile-device side
  // Its screen and sound come the way a real device's do: a simulated USB device that plays the
  // device side of the USB screen-capture protocol (H.264 and PCM), not the simulated capture
  // sources. Its identifier must then have the form of a real one (the USB serial number, with
  // the dash after the eighth digit for a 24-digit one).
  bool screenOverUsb = false;
  // Its screen is offered, as a real phone's is, only once this computer is trusted and the device
  // has been plugged in again since: unpaired it is seen as not paired, paired as needing a
  // reconnect, and plugged in again as available. Without it the screen is offered while attached.
  bool screenNeedsTrust = false;
};

// How the simulated screen is held. The streamed picture really turns and its size swaps.
enum class VirtualOrientation { portrait, landscapeLeft, landscapeRight, portraitUpsideDown };

// One simulated device. Every operation is callable from any thread; `changed` fires on the
// calling thread after the state changed, `mobileDeviceEvent` after attach, detach, pair and a
// re-enumeration.
class VirtualDevice : public std::enable_shared_from_this<VirtualDevice> {
 public:
  // `reenumerated`: the device left the bus and came straight back (its state is unchanged); the
  // mobile-device side reports that as a detach followed by an attach.
  enum class MobileEvent { attached, detached, paired, reenumerated };

  struct State {
    bool attached = false;      // plugged in (its mobile-device side is reported)
    bool paired = false;        // trusts this computer
    bool capturing = true;      // offered as a capture device while attached
    bool locked = false;        // screen locked: no frames
    bool stalled = false;       // frames stop without any other change
    bool suspended = false;     // the capture device reports itself suspended
    bool accessDenied = false;  // opening the capture device fails as refused
    // The computer's USB protection lets it through. While attached and not authorized, neither its
    // mobile-device side nor its screen is offered, and it is listed as pending.
    bool usbAuthorized = true;
    // It trusted this computer when it last reached it (for VirtualDeviceSpec::screenNeedsTrust).
    bool pairedWhenReached = false;
    VirtualOrientation orientation = VirtualOrientation::portrait;

    // Plugged in and let through: the computer talks to it.
    bool isReachable() const { return attached && usbAuthorized; }
    bool operator==(const State&) const = default;
  };

  explicit VirtualDevice(VirtualDeviceSpec spec);

  const VirtualDeviceSpec& spec() const { return spec_; }
  const std::string& identifier() const { return spec_.identifier; }
  State state() const;

  void attach();
  void detach();
  void pair();
  void setLocked(bool locked);
  void setStalled(bool stalled);
  void setSuspended(bool suspended);
  void setAccessDenied(bool denied);
  void setCapturing(bool capturing);
  // Allows or holds back the device at the computer's USB protection. Allowing a plugged-in device
  // reports it attached, holding it back reports it detached.
  void setUsbAuthorized(bool authorized);
  void rotate(VirtualOrientation orientation);
  // What a plugged-in device does when its screen capture starts: it switches to its capture
  // configuration, which drops it from the bus for a moment, so its mobile-device side is reported
  // detached and attached again. The capture source calls it when it starts streaming; a real USB
  // device does the same by itself. Nothing happens while the device is not attached.
  void reenumerate();

  // Whether its screen is offered for capture now: reachable, and trusted since it was last reached
  // when its spec asks for that (an Apple TV: while attached).
  bool screenReachable() const;

  // Picture size as streamed now (swapped while a phone or tablet is held in landscape).
  std::pair<int, int> currentFrameSize() const;

  // Whether its registry let it go (removed, replaced under its identifier, or gone): its capture
  // streams end with an error, as a device that vanished.
  bool isRemoved() const { return removed_.load(); }
  void markRemoved() { removed_.store(true); }  // the registry only

  Signal<> changed;
  Signal<MobileEvent> mobileDeviceEvent;

 private:
  template <class F>
  void update(F&& change);

  const VirtualDeviceSpec spec_;
  std::atomic<bool> removed_{false};
  mutable std::mutex mutex_;
  State state_;  // guarded by mutex_
};

// A set of simulated devices. The application shell owns one (filled from RIMLO_VIRTUAL_DEVICES);
// each test makes its own. The mobile-device and capture backends of platform/virtual read it and
// follow `changed` and each device's own signals.
class VirtualDeviceRegistry {
 public:
  VirtualDeviceRegistry() = default;
  // Every device left counts as removed. Whatever follows the registry must be gone first.
  ~VirtualDeviceRegistry();
  VirtualDeviceRegistry(const VirtualDeviceRegistry&) = delete;
  VirtualDeviceRegistry& operator=(const VirtualDeviceRegistry&) = delete;

  // Adds a device (detached) and returns it; replaces one with the same identifier.
  std::shared_ptr<VirtualDevice> add(VirtualDeviceSpec spec);
  void remove(const std::string& identifier);
  void removeAll();
  std::shared_ptr<VirtualDevice> device(const std::string& identifier) const;
  std::vector<std::shared_ptr<VirtualDevice>> devices() const;

  // Fires after a device was added or removed.
  Signal<> changed;

  // The camera permission the simulated capture devices follow.
  VirtualCameraAccess& cameraAccess() { return *cameraAccess_; }
  std::shared_ptr<VirtualCameraAccess> sharedCameraAccess() const { return cameraAccess_; }
  // The switch in front of the simulated screens (they are offered whatever it says; a test tells
  // it to refuse to see what a refusing system does to its callers).
  VirtualScreenCaptureDevices& screenCaptureDevices() { return *screenCaptureDevices_; }
  std::shared_ptr<VirtualScreenCaptureDevices> sharedScreenCaptureDevices() const { return screenCaptureDevices_; }

 private:
  const std::shared_ptr<VirtualCameraAccess> cameraAccess_ = std::make_shared<VirtualCameraAccess>();
  const std::shared_ptr<VirtualScreenCaptureDevices> screenCaptureDevices_ =
      std::make_shared<VirtualScreenCaptureDevices>();
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<VirtualDevice>> devices_;  // guarded by mutex_
};

// One entry of RIMLO_VIRTUAL_DEVICES: "iPhone15,2:blue" is a product type and an optional finish name.
struct VirtualDeviceRequest {
  std::string productType;
  std::optional<std::string> finish;
};

// An entry of RIMLO_VIRTUAL_DEVICES that asks for no device, and why.
struct LeftOutVirtualDeviceEntry {
  enum class Reason {
    malformed,  // no product type before the ':'
    tooLong,    // a product type or finish name longer than kMaxVirtualDeviceNameBytes
  };
  std::string entry;  // as written, control characters and all
  Reason reason;
};

// The longest product type or finish name an entry may give; every real one is far shorter.
inline constexpr std::size_t kMaxVirtualDeviceNameBytes = 64;

// Splits a RIMLO_VIRTUAL_DEVICES value ("iPhone15,2:blue;iPad13,4") into requests; entries are
// separated by ';' or blanks (',' belongs to product types). Entries that ask for no device are
// skipped, and added to `leftOut` when given.
std::vector<VirtualDeviceRequest> parseVirtualDeviceRequests(const std::string& text,
                                                             std::vector<LeftOutVirtualDeviceEntry>* leftOut = nullptr);

}  // namespace rimlo::platform
