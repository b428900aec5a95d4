#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/ServiceBrowser.h"

namespace rimlo::platform {

// Limits on what a browse keeps of the network's answers: every service and TXT record is outside
// input, so sizes and counts are bounded before anything is stored.
struct ServiceBrowseLimits {
  std::size_t maxServices = 256;    // services tracked per browse; later ones are ignored
  std::size_t maxTxtEntries = 64;   // entries read per TXT record
  std::size_t maxTxtKeyBytes = 64;  // longer keys are dropped
  std::size_t maxTxtValueBytes = 255;
  std::size_t maxNameBytes = 255;  // longer instance names are dropped
};

// Browses with the Avahi daemon over D-Bus. The Avahi client runs on the GLib main context of the
// GUI thread (Qt's event loop), is made on the first start() and shared by the browsers of this
// factory. When the daemon or the system bus is missing, that is logged once and browses report
// nothing; a daemon that appears later is picked up. Destroy the factory on the main thread.
class AvahiServiceBrowserFactory final : public ServiceBrowserFactory {
 public:
  explicit AvahiServiceBrowserFactory(ServiceBrowseLimits limits = {});
  ~AvahiServiceBrowserFactory() override;

  std::unique_ptr<ServiceBrowser> makeBrowser(const std::string& serviceType) override;

  class Connection;

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace rimlo::platform
