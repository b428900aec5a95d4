#include "platform/ServiceBrowser.h"

#include "platform/linux/AvahiServiceBrowser.h"

namespace rimlo::platform {

std::shared_ptr<ServiceBrowserFactory> systemServiceBrowserFactory() {
  // Never destroyed: the Avahi client must be freed on the main thread, and process exit is not.
  static auto* factory = new std::shared_ptr<ServiceBrowserFactory>(std::make_shared<AvahiServiceBrowserFactory>());
  return *factory;
}

}  // namespace rimlo::platform
