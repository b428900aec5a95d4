#include "Rimlo/windows/DeviceToolbarMenu.h"

#include <cmath>
#include <cstdio>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/windows/DeviceToolbarIcons.h"

namespace rimlo {
namespace {

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

std::optional<DeviceModel> modelOf(const std::optional<DeviceRimlo>& rimlo) {
  if (!rimlo) return std::nullopt;
  return rimlo->model();
}

}  // namespace

std::string displayTitle(const DeviceModel& model, std::optional<DeviceFinish> finish) {
  if (!finish) return model.localizedMarketingName;
  std::string name(marketingName(*finish, model));
  if (name.empty() || name.front() != '(') name = "(" + name + ")";
  return model.localizedMarketingName + " " + name;
}

std::string elapsedText(double seconds) {
  // Whole seconds, truncated toward zero; a start after now counts as no time at all.
  const long long whole = seconds > 0 && std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
  return buffer;
}

std::string recordingStatusText(const ExternalDeviceRecorder::Status& status,
                                std::chrono::system_clock::time_point now) {
  using Case = ExternalDeviceRecorder::Status::Case;
  switch (status.kind()) {
    case Case::preparing:
      return "Preparing recording...";
    case Case::started:
      return "Recording \u2014 " + elapsedText(std::chrono::duration<double>(now - status.date()).count());
    case Case::finished:
      return "Preparing export...";
    case Case::failed:
      return "Failed!";
  }
  return "";
}

DeviceToolbarMenu::DeviceToolbarMenu(ActionRouter& router, UserDefaults& settings, ExternalDeviceRef device,
                                     DeviceModel deviceModel, Binding<std::optional<DeviceRimlo>> currentRimlo,
                                     Binding<bool> isMuted, const std::string& windowAutosaveName, WallClock now)
    : AppMenuHolder(router),
      settings_(settings),
      device_(std::move(device)),
      deviceModel_(std::move(deviceModel)),
      currentRimlo_(std::move(currentRimlo)),
      isMuted_(std::move(isMuted)),
      pinnedKey_(settings_keys::windowIsPinnedKey(windowAutosaveName)),
      finishKey_(settings_keys::selectedFinishKey(windowAutosaveName)),
      now_(std::move(now)),
      betaObserver_(settings, SettingsKeys().enableBeta.key()),
      pinnedObserver_(settings, pinnedKey_),
      finishObserver_(settings, finishKey_) {
  // A stored setting changed by anyone (another window, the settings window) rebuilds the menu.
  for (SettingObserver* observer : {&betaObserver_, &pinnedObserver_, &finishObserver_}) {
    connect(observer, &SettingObserver::changed, this, [this] { objectWillChange().send(); });
  }
  observe(device_->objectWillChange);
  setUp();
}

template <class T>
void DeviceToolbarMenu::publish(T& field, T value) {
  objectWillChange().send();
  field = std::move(value);
}

bool DeviceToolbarMenu::enableBeta() const {
  return SettingsKeys().enableBeta.read(settings_);
}

void DeviceToolbarMenu::setMuted(bool muted) {
  isMuted_.set(muted);
  update();
}

bool DeviceToolbarMenu::isPinned() const {
  return StorageKey<bool>(pinnedKey_, false).read(settings_);
}

void DeviceToolbarMenu::setPinned(bool pinned) {
  StorageKey<bool>(pinnedKey_, false).write(settings_, pinned);
  update();
}

std::optional<DeviceFinish> DeviceToolbarMenu::selectedFinish() const {
  return StorageKey<std::optional<DeviceFinish>>(finishKey_).read(settings_);
}

void DeviceToolbarMenu::setSelectedFinish(std::optional<DeviceFinish> finish) {
  StorageKey<std::optional<DeviceFinish>>(finishKey_).write(settings_, finish);
}

void DeviceToolbarMenu::setDeviceWindowTitle(std::optional<QString> title) {
  publish(deviceWindowTitle_, std::move(title));
}

void DeviceToolbarMenu::setRecordingStatus(std::optional<ExternalDeviceRecorder::Status> status) {
  publish(recordingStatus_, std::move(status));
}

void DeviceToolbarMenu::setDidChangeModel(bool changed) {
  publish(didChangeModel_, changed);
}

void DeviceToolbarMenu::setDidChangeFinish(bool changed) {
  publish(didChangeFinish_, changed);
}

void DeviceToolbarMenu::setDeviceToolbarPanel(QObject* panel) {
  publish(deviceToolbarPanel_, QPointer<QObject>(panel));
}

void DeviceToolbarMenu::setLightLook(bool light) {
  publish(lightLook_, light);
}

bool DeviceToolbarMenu::isRecording() const {
  using Case = ExternalDeviceRecorder::Status::Case;
  return recordingStatus_ && (recordingStatus_->kind() == Case::preparing || recordingStatus_->kind() == Case::started);
}

QIcon DeviceToolbarMenu::rimloIcon() const {
  // Without a detected model there is no hardware to differ from: the plain icon.
  const bool tinted = device_->model().has_value() && (didChangeModel_ || didChangeFinish_);
  return toolbarIcon(deviceModel_, lightLook_, tinted);
}

std::vector<DeviceFinish> DeviceToolbarMenu::offeredFinishes() const {
  const auto detected = device_->finish();
  std::vector<DeviceFinish> offered;
  for (DeviceFinish finish : deviceModel_.finishes()) {
    if (!detected || rawValue(finish) != rawValue(*detected)) offered.push_back(finish);
  }
  return offered;
}

MenuItem DeviceToolbarMenu::finishMenuItem(DeviceFinish finish) const {
  // Enabled when the finish's frame is of the model shown now (a look-alike's frame is not).
  const bool enabled = modelOf(DeviceRimlo::makePreferring(deviceModel_, finish)) == modelOf(currentRimlo());
  const auto selected = selectedFinish();
  const bool on = didChangeFinish_ && selected && *selected == finish;
  return MenuItem(QString::fromStdString(std::string(marketingName(finish, deviceModel_))))
      .representedObject(finish)
      .target(deviceToolbarPanel_, "toggleChangeRimlo:")
      .isEnabled(enabled)
      .state(on ? StateValue::on : StateValue::off);
}

std::vector<AppMenuContent> DeviceToolbarMenu::rimloMenuContent() const {
  std::vector<AppMenuContent> content;
  MenuItem match(text("Match hardware"));
  if (!device_->model()) {
    match = match.target(deviceToolbarPanel_, "alertInstallHelper:").state(StateValue::off);
  } else {
    match = match.target(deviceToolbarPanel_, "toggleMatchHardware:")
                .state(!didChangeModel_ && !didChangeFinish_ ? StateValue::on : StateValue::off);
  }
  content.emplace_back(match);
  content.push_back(AppMenuContent::separator());
  for (DeviceFinish finish : offeredFinishes()) content.emplace_back(finishMenuItem(finish));
  return content;
}

QString DeviceToolbarMenu::statusSubtitle() const {
  if (recordingStatus_) {
    return QString::fromStdString(recordingStatusText(*recordingStatus_, now_()));
  }
  const auto rimlo = currentRimlo();
  const std::optional<DeviceModel> model = didChangeModel_ ? modelOf(rimlo) : std::optional<DeviceModel>(deviceModel_);
  std::optional<DeviceFinish> finish;
  if (didChangeFinish_) {
    if (rimlo) finish = rimlo->finish();
  } else {
    finish = device_->finish();
  }
  if (!model) return text("Unknown model");
  return QString::fromStdString(displayTitle(*model, finish));
}

AppMenu DeviceToolbarMenu::appMenu() const {
  const ToolbarIcons& icons = ToolbarIcons::shared(lightLook_);
  const auto family = deviceModel_.family();
  const bool recording = isRecording();
  const bool muted = isMuted();
  const bool pinned = isPinned();

  MenuContent content;
  content.when(family != DeviceFamily::appleTV && family != DeviceFamily::vision, [&] {
    return std::vector<AppMenuContent>{AppMenu(text("Rimlo"), rimloMenuContent())
                                           .autoenablesItems(false)
                                           .toolTip(text("Change device rimlo"))
                                           .image(rimloIcon())
                                           .toolbarItemIdentifier(kRimloItem)
                                           .toolbarItemShowsIndicator(true)};
  });
  content.when(enableBeta(), [&] {
    return std::vector<AppMenuContent>{MenuItem(recording ? text("Stop") : text("Record"), "toggleRecord:")
                                           .toolTip(recording ? text("Stop recording") : text("Start a recording"))
                                           .image(recording ? icons.stop : icons.record)
                                           .toolbarItemIdentifier(kRecordItem)
                                           .toolbarItemVisibility(VisibilityPriority::high)};
  });
  content.add(MenuItem(muted ? text("Unmute") : text("Mute"), "toggleMute:")
                  .image(muted ? icons.muted : icons.unmuted)
                  .toolbarItemIdentifier(kVolumeItem));
  content.add(MenuItem(pinned ? text("Unpin") : text("Pin on top"), "togglePin:")
                  .toolTip(text("Always keep window on top"))
                  .image(pinned ? icons.pinned : icons.unpinned)
                  .toolbarItemIdentifier(kPinItem));

  return AppMenu(deviceWindowTitle_.value_or(text("Window title not set")), content.build())
      .windowSubtitle(statusSubtitle())
      .toolbarIdentifier(std::string(kToolbarIdentifier))
      .toolbarDisplayMode(ToolbarDisplayMode::iconOnly);
}

}  // namespace rimlo
