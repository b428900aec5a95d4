#include "VidlaneRimlo/liveview/ExternalDeviceLink.h"

#include <map>
#include <mutex>
#include <string>

namespace rimlo {

namespace {
// The weakly held capture and renderer of each device, as the device record would hold them.
struct SharedTable {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<ExternalDeviceCapture>> captures;  // guarded by mutex
  std::map<std::string, std::weak_ptr<AudioRenderer>> renderers;         // guarded by mutex
};
}  // namespace

ExternalDeviceLink ExternalDeviceLink::make(
    std::function<std::shared_ptr<ExternalDeviceCapture>(const std::string& id)> makeCapture,
    AudioRendererOptions rendererOptions) {
  auto table = std::make_shared<SharedTable>();
  ExternalDeviceLink link;
  link.sharedCapture = [table, makeCapture](ExternalDevice& device) {
    {
      std::lock_guard lock(table->mutex);
      if (auto capture = table->captures[device.id()].lock()) return capture;
    }
    // Made outside the lock: creation looks the device up and may take a moment.
    auto capture = makeCapture(device.id());
    std::lock_guard lock(table->mutex);
    if (auto raced = table->captures[device.id()].lock()) return raced;
    table->captures[device.id()] = capture;
    return capture;
  };
  link.audioRenderer = [table, rendererOptions, sharedCapture = link.sharedCapture](ExternalDevice& device) {
    {
      std::lock_guard lock(table->mutex);
      if (auto renderer = table->renderers[device.id()].lock()) return renderer;
    }
    auto capture = sharedCapture(device);
    auto renderer = std::make_shared<AudioRenderer>(rendererOptions);
    renderer->setTapRef(capture->addTap(renderer));
    std::lock_guard lock(table->mutex);
    table->renderers[device.id()] = renderer;
    return renderer;
  };
  return link;
}

ExternalDeviceLink ExternalDeviceLink::shared() {
  ExternalDeviceLink link;
  link.sharedCapture = [](ExternalDevice& device) { return device.capture(); };
  link.audioRenderer = [](ExternalDevice& device) { return device.audioRenderer(); };
  return link;
}

}  // namespace rimlo
