#pragma once
#include <functional>
#include <memory>

#include "VidlaneRimlo/capture/AudioRenderer.h"
#include "VidlaneRimlo/capture/ExternalDeviceCapture.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"

namespace rimlo {

// How a live view reaches a device's shared capture and sound. Every user of one device must get
// the same capture (one session per device) and the same renderer; the device's users hold them,
// the link only finds them again while someone does. Main thread.
struct ExternalDeviceLink {
  // The device's shared capture, made (not connected) when it has none. Throws what
  // ExternalDeviceCapture::create throws.
  std::function<std::shared_ptr<ExternalDeviceCapture>(ExternalDevice&)> sharedCapture;
  // The device's shared renderer, made and installed as a tap on the shared capture when it has
  // none; the caller's reference decides how long the sound plays. Throws what sharedCapture throws.
  std::function<std::shared_ptr<AudioRenderer>(ExternalDevice&)> audioRenderer;

  // The process's link: the device record's own shared capture and renderer.
  static ExternalDeviceLink shared();

  // A link that makes its captures with `makeCapture` and its renderers with `rendererOptions`,
  // remembering them weakly in its own table (tests).
  static ExternalDeviceLink make(
      std::function<std::shared_ptr<ExternalDeviceCapture>(const std::string& id)> makeCapture,
      AudioRendererOptions rendererOptions = {});
};

}  // namespace rimlo
