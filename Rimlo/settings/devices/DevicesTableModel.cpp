#include "Rimlo/settings/devices/DevicesTableModel.h"

#include <algorithm>
#include <unordered_set>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/devices/DeviceRowRules.h"
#include "foundation/signals/ObserveOnMain.h"

namespace rimlo {

DevicesTableModel::DevicesTableModel(UserDefaults& settings, QObject* parent)
    : QAbstractTableModel(parent),
      settings_(settings),
      storedObserver_(settings, SettingsKeys().deviceSpecificSettings.key()),
      stored_(SettingsKeys().deviceSpecificSettings.read(settings)) {
  connect(&storedObserver_, &SettingObserver::changed, this, &DevicesTableModel::storedChanged);
}

QStringList DevicesTableModel::choiceTitles() {
  return {QStringLiteral("Default"), QStringLiteral("Open window"), QStringLiteral("Do nothing")};
}

void DevicesTableModel::apply(const std::vector<ExternalDeviceRef>& devices) {
  std::unordered_set<std::string> wanted;
  for (const auto& device : devices) wanted.insert(device->id());
  // Rows whose device left the list go first, from the bottom, so the indices above stay valid.
  for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
    if (wanted.contains(rows_[row]->device->id())) continue;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
  }
  for (int target = 0; target < static_cast<int>(devices.size()); ++target) {
    const auto& device = devices[target];
    const int found = rowOf(device->id());
    if (found < 0) {
      beginInsertRows({}, target, target);
      auto row = std::make_unique<Row>();
      row->device = device;
      rows_.insert(rows_.begin() + target, std::move(row));
      endInsertRows();
    } else if (found != target) {
      // found > target: every row above target already matches the list.
      beginMoveRows({}, found, found, {}, target);
      auto row = std::move(rows_[found]);
      rows_.erase(rows_.begin() + found);
      rows_.insert(rows_.begin() + target, std::move(row));
      endMoveRows();
    }
    Row& row = *rows_[target];
    const bool replaced = row.device != device;
    if (replaced || !row.observed) {
      row.observed = true;
      row.device = device;
      const std::string id = device->id();
      // The record announces a change before assigning it; the redraw reads it a turn later.
      row.willChange = observeOnMain(device->objectWillChange, this, [this, id] { redraw(id); });
      if (replaced) emit dataChanged(index(target, 0), index(target, columnCountValue - 1));
    }
  }
}

void DevicesTableModel::redraw(const std::string& id) {
  const int row = rowOf(id);
  if (row < 0) return;
  emit dataChanged(index(row, deviceColumn), index(row, deviceColumn));
}

void DevicesTableModel::storedChanged() {
  stored_ = SettingsKeys().deviceSpecificSettings.read(settings_);
  if (rows_.empty()) return;
  emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, columnCountValue - 1));
}

ExternalDeviceRef DevicesTableModel::device(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[row]->device;
}

int DevicesTableModel::rowOf(const std::string& id) const {
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row]->device->id() == id) return static_cast<int>(row);
  }
  return -1;
}

std::vector<ExternalDeviceRef> DevicesTableModel::devices() const {
  std::vector<ExternalDeviceRef> devices;
  devices.reserve(rows_.size());
  for (const auto& row : rows_) devices.push_back(row->device);
  return devices;
}

int DevicesTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DevicesTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columnCountValue;
}

QVariant DevicesTableModel::data(const QModelIndex& index, int role) const {
  const auto device = this->device(index.row());
  if (!device) return {};
  if (role == deviceIdRole) return QString::fromStdString(device->id());
  if (index.column() == deviceColumn) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::ToolTipRole:
        // Verbatim: a device's name is never looked up as a translatable text.
        return QString::fromStdString(device->localizedName());
      case statusRole:
        return deviceRowStatus(*device);
      case symbolRole:
        return QString::fromStdString(deviceRowSymbol(*device, stored_).value_or(std::string()));
      default:
        return {};
    }
  }
  if (index.column() == onConnectColumn) {
    const auto setting = static_cast<int>(deviceEntry(stored_, device->id()).onConnectOpenWindow);
    if (role == Qt::EditRole) return setting;
    if (role == Qt::DisplayRole) return choiceTitles().value(setting);
  }
  return {};
}

bool DevicesTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const auto device = this->device(index.row());
  if (!device || index.column() != onConnectColumn || role != Qt::EditRole) return false;
  const int choice = value.toInt();
  if (choice < 0 || choice >= choiceTitles().size()) return false;
  setOnConnectOpenWindow(settings_, device->id(), static_cast<DeviceSpecificSettings::OpenWindowSetting>(choice));
  // The observer redraws every row once the write is announced; this row reads it at once.
  stored_ = SettingsKeys().deviceSpecificSettings.read(settings_);
  emit dataChanged(index, index);
  return true;
}

Qt::ItemFlags DevicesTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == onConnectColumn) flags |= Qt::ItemIsEditable;
  return flags;
}

QVariant DevicesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return section == deviceColumn ? QStringLiteral("Device") : QStringLiteral("On connect");
  if (role == Qt::TextAlignmentRole && section == onConnectColumn) return QVariant::fromValue(Qt::AlignCenter);
  return {};
}

}  // namespace rimlo
