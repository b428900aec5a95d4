#include "Rimlo/settings/devices/DevicesSettingsView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Rimlo/settings/SettingsKeys.h"
#include "typed-settings/AppStorage.h"

namespace rimlo {
namespace {

constexpr int kPaneWidth = 500;
constexpr int kSideInset = 40;

// Binds `box` to `key`: the stored value (or the key's initial) shown, each click written at once,
// and a value written elsewhere shown when it is announced.
void bind(QCheckBox* box, StorageKey<bool> key, UserDefaults& settings) {
  auto storage = std::make_shared<AppStorage<bool>>(std::move(key), settings);
  box->setChecked(storage->value());
  QObject::connect(box, &QCheckBox::toggled, box, [storage](bool checked) {
    if (storage->value() != checked) storage->setValue(checked);
  });
  storage->onChange(box, [box, storage] {
    const QSignalBlocker blocker(box);
    box->setChecked(storage->value());
  });
}

}  // namespace

DevicesSettingsView::DevicesSettingsView(const DevicesPaneServices& services, QWidget* parent)
    : QWidget(parent),
      openWindow_(new QCheckBox(QStringLiteral("Open window"))),
      muteAudio_(new QCheckBox(QStringLiteral("Mute audio"))),
      specific_(new DevicesSpecificSettings(services.devices, services.settings, services.desktop)) {
  const SettingsKeys keys;
  bind(openWindow_, keys.onConnectOpenWindow, services.settings);
  bind(muteAudio_, keys.onConnectMuteDevices, services.settings);

  auto* switches = new QHBoxLayout;
  switches->setAlignment(Qt::AlignTop);
  auto* label = new QLabel(QStringLiteral("On connecting a device:"));
  switches->addWidget(label, 0, Qt::AlignTop);
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(openWindow_);
  boxes->addWidget(muteAudio_);
  switches->addLayout(boxes);
  switches->addStretch(1);

  auto* column = new QVBoxLayout(this);
  const int margin = style()->pixelMetric(QStyle::PM_LayoutTopMargin);
  column->setContentsMargins(kSideInset, margin, kSideInset, margin);
  column->setSpacing(12);
  column->addLayout(switches);
  column->addSpacing(20);
  column->addWidget(specific_);
  setFixedWidth(kPaneWidth);

  connect(specific_, &DevicesSpecificSettings::connectDeviceRequested, this,
          &DevicesSettingsView::connectDeviceRequested);
}

std::unique_ptr<DevicesSettingsView> makeDevicesSettingsPane(const DevicesPaneServices& services) {
  return std::make_unique<DevicesSettingsView>(services);
}

}  // namespace rimlo
