#include "Rimlo/settings/devices/DeviceRowRules.h"

#include "Rimlo/onboarding/steps/OnboardingStepView.h"

namespace rimlo {
namespace {

// Linux has no Mac: the second sentence names this computer.
constexpr const char* kAddBack = "\n\nConnect a device to this computer to add it back to this list.";

}  // namespace

std::optional<std::string> deviceRowSymbol(const ExternalDevice& device, const DeviceSpecificSettingsMap& stored) {
  auto model = device.model();
  if (!model) {
    const auto found = stored.find(device.id());
    if (found != stored.end() && found->second.deviceModelID) model = DeviceModel::fromID(*found->second.deviceModelID);
  }
  if (!model) return std::nullopt;
  return model->systemImageName();
}

QString deviceRowStatus(const ExternalDevice& device) {
  const auto availability = device.availability();
  switch (availability) {
    case DeviceAvailability::available:
      return QStringLiteral("Connected");
    case DeviceAvailability::notConnected:
      return QStringLiteral("Not connected");
    default:
      break;
  }
  std::optional<DeviceFamily> family;
  if (const auto model = device.model()) {
    family = model->family();
  } else if (device.missingModelLooksLikeAppleTV().value_or(false)) {
    family = DeviceFamily::appleTV;
  }
  const std::string text = hint(availability, family);
  // A state with nothing to suggest would otherwise end in a dangling ": ".
  if (text.empty()) return QStringLiteral("Unavailable");
  return QStringLiteral("Unavailable: ") + QString::fromStdString(text);
}

DeviceSpecificSettings deviceEntry(const DeviceSpecificSettingsMap& stored, const std::string& deviceId) {
  const auto found = stored.find(deviceId);
  return found != stored.end() ? found->second : DeviceSpecificSettings{};
}

QString forgetKindName(const ExternalDeviceRef& device) {
  return kindWord(device, "device");
}

QString forgetMenuText(const ExternalDeviceRef& clicked, bool clickedIsSelected, std::size_t selectedCount) {
  if (clickedIsSelected && selectedCount >= 2) return QStringLiteral("Forget %1 devices...").arg(selectedCount);
  return QStringLiteral("Forget this %1...").arg(forgetKindName(clicked));
}

Alert singleForgetAlert(const ExternalDeviceRef& device) {
  const QString kind = forgetKindName(device);
  const QString name = device ? QString::fromStdString(device->localizedName()) : QStringLiteral("-");
  Alert alert;
  alert.style = Alert::Style::warning;
  alert.message =
      (QStringLiteral("Forget ") + kind + QStringLiteral(" \u201C") + name + QStringLiteral("\u201D?")).toStdString();
  alert.informativeText =
      (QStringLiteral("The ") + kind + QStringLiteral(" and its settings will be forgotten.")).toStdString() + kAddBack;
  alert.buttons = {"Forget", "Cancel"};
  alert.cancelButton = 1;
  return alert;
}

Alert multiForgetAlert(std::size_t count) {
  Alert alert;
  alert.style = Alert::Style::warning;
  alert.message = "Forget " + std::to_string(count) + " devices?";
  alert.informativeText =
      "The " + std::to_string(count) + " selected devices and their settings will be forgotten." + kAddBack;
  alert.buttons = {"Forget", "Cancel"};
  alert.cancelButton = 1;
  return alert;
}

}  // namespace rimlo
