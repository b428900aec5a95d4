#pragma once
#include <memory>
#include <string>

#include "platform/ServiceBrowser.h"

namespace rimlo::platform {

class VirtualDeviceRegistry;

// Announces the simulated Apple TVs of a registry as AirPlay receivers: each attached device whose
// VirtualDeviceSpec says `isAppleTV` is one "_airplay._tcp" service named after the device, with the TXT
// entries "psi" (its identifier) and "model" (its product type). Other service types find nothing.
// The registry must outlive the factory and its browsers.
class VirtualServiceBrowserFactory final : public ServiceBrowserFactory {
 public:
  explicit VirtualServiceBrowserFactory(VirtualDeviceRegistry& registry);
  std::unique_ptr<ServiceBrowser> makeBrowser(const std::string& serviceType) override;

 private:
  VirtualDeviceRegistry& registry_;
};

}  // namespace rimlo::platform
