#include "Rimlo/status/StatusMenu.h"

#include <QAction>

#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/shell/Globals.h"
#include "Rimlo/shell/SettingsWindow.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/windows/DeviceToolbarMenu.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowOpening.h"
#include "VidlaneRimlo/liveview/StatusSymbols.h"
#include "foundation/diagnostics/DiagnosticsClient.h"

namespace rimlo {

std::string deviceSymbolName(const ExternalDevice& device) {
  if (const auto model = device.model()) return model->systemImageName();
  return "iphone";
}

StatusMenu::StatusMenu(ActionRouter& router, std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> devices,
                       DeviceWindowServices services)
    : AppMenuHolder(router), allExternalDevices_(std::move(devices)), services_(services) {
  observe(allExternalDevices_->objectWillChange);
  setUp();
}

std::vector<ExternalDeviceRef> StatusMenu::devices() const {
  std::vector<ExternalDeviceRef> listed;
  for (const auto& device : allExternalDevices_->current()) {
    if (device->availability() != DeviceAvailability::notConnected) listed.push_back(device);
  }
  return listed;
}

AppMenu StatusMenu::appMenu() const {
  auto* self = const_cast<StatusMenu*>(this);
  std::vector<AppMenuContent> content;
  content.emplace_back(MenuItem("Devices"));
  const auto listed = devices();
  for (const auto& device : listed) {
    const auto model = device->model();
    MenuItem item = MenuItem(QString::fromStdString(device->localizedName()))
                        .image(QIcon(StatusSymbols::icon(deviceSymbolName(*device), 32)))
                        .representedObject(device)
                        .target(self, "openDevice:");
    if (model) item = item.toolTip(QString::fromStdString(displayTitle(*model, device->finish())));
    content.emplace_back(item);
  }
  if (!listed.empty()) content.push_back(AppMenuContent::separator());
  content.emplace_back(MenuItem("Connect device...").target(self, "onboardDevice"));
  content.push_back(AppMenuContent::separator());
  content.emplace_back(MenuItem("Send feedback...").target(self, "sendFeedback"));
  // Without a settings window the item names no target and nothing on the chain answers it, so
  // automatic enabling shows it disabled.
  MenuItem settings("Settings...", "openSettings");
  if (hasSettingsWindow()) settings = settings.target(self);
  content.emplace_back(settings);
  content.push_back(AppMenuContent::separator());
  content.emplace_back(MenuItem(QString::fromStdString("Quit " + appName()), "terminate:"));
  return AppMenu("StatusMenu", std::move(content)).autoenablesItems(true);
}

void StatusMenu::onboardDevice() {
  emit onboardingRequested(OnboardingVariant::connectNewDevice, nullptr);
}

void StatusMenu::openSettings() {
  showSettingsWindow();
}

void StatusMenu::sendFeedback() {
  services_.links.open(services_.links.supportEmailURL());
}

void StatusMenu::openDevice(QObject* sender) {
  const auto* action = qobject_cast<QAction*>(sender);
  const QString title = action != nullptr ? action->text() : QString();
  const ExternalDeviceRef device = action != nullptr ? action->data().value<ExternalDeviceRef>() : ExternalDeviceRef();
  if (!device) {
    logger_.error(
        "Unable to open device: Menu item for %{public}s doesn't contain an ExternalDevice in it's "
        "representedObject field.",
        title.toStdString());
    Diagnostics::captureMessage("Unable to open device: Menu item for " + title.toStdString() +
                                " doesn't contain an ExternalDevice in it's representedObject field.");
    return;
  }
  std::vector<DeviceWindow*> windows;
  for (DeviceWindow* window : applicationDeviceWindows()) {
    if (window->externalDevice()->id() == device->id()) windows.push_back(window);
  }
  if (!windows.empty()) {
    // The first becomes the active window; hidden ones are shown first.
    services_.activationPolicy.openWindow([&windows] {
      for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        (*it)->show();
        (*it)->raise();
      }
      return windows.front();
    });
    return;
  }
  std::optional<DeviceModel> model = device->model();
  if (!model) model = storedDeviceModel(device->id(), services_.settings);
  const bool available = device->availability() == DeviceAvailability::available;
  if (!(model && available) && available && device->missingModelLooksLikeAppleTV().value_or(false)) {
    model = DeviceModel::unknown("AppleTV");
  } else if (!(model && available)) {
    emit onboardingRequested(OnboardingVariant::connectDevice, device);
    return;
  }
  services_.activationPolicy.openWindow([&] {
    auto* window = new DeviceWindow(device, *model, 1, services_);
    window->show();
    return window;
  });
}

}  // namespace rimlo
