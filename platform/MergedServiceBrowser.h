#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/ServiceBrowser.h"

namespace rimlo::platform {

// Browses with several backends at once (the system's network and the simulated devices) and
// reports the union: after any backend reports, the handler gets every backend's latest set, in
// backend order.
class MergedServiceBrowserFactory final : public ServiceBrowserFactory {
 public:
  explicit MergedServiceBrowserFactory(std::vector<std::shared_ptr<ServiceBrowserFactory>> backends);
  std::unique_ptr<ServiceBrowser> makeBrowser(const std::string& serviceType) override;

 private:
  std::vector<std::shared_ptr<ServiceBrowserFactory>> backends_;
};

}  // namespace rimlo::platform
