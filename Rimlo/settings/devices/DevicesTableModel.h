#pragma once
#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <vector>

#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "foundation/signals/Subscription.h"
#include "typed-settings/SettingObserver.h"

namespace rimlo {

// The device table's rows: one per device of the lists given to apply(), in list order, keyed by the
// device's identifier. A new list inserts, moves, removes or changes rows in place and never resets
// the model, so editors (an open picker) and the selection of rows that stay survive it. Each row
// follows its record's objectWillChange (name, model, availability), redrawn once per main-queue turn;
// the pickers and icons follow the stored per-device map, also when written elsewhere.
//
// Column 0: the name (display and tooltip), statusRole (the status line), symbolRole (the icon's
// symbol name, empty for the question-mark picture). Column 1: the on-connect choice as the index of
// OpenWindowSetting (edit role) or its title (display role); writing it stores the entry through
// setOnConnectOpenWindow, keeping its model. Main thread only; `settings` outlives the model.
class DevicesTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { deviceColumn = 0, onConnectColumn = 1, columnCountValue = 2 };
  enum Role { statusRole = Qt::UserRole + 1, symbolRole, deviceIdRole };

  explicit DevicesTableModel(UserDefaults& settings, QObject* parent = nullptr);

  void apply(const std::vector<ExternalDeviceRef>& devices);

  ExternalDeviceRef device(int row) const;
  // The row of the device with `id`, or -1.
  int rowOf(const std::string& id) const;
  std::vector<ExternalDeviceRef> devices() const;
  // The stored map as last read (after each change of the setting).
  const DeviceSpecificSettingsMap& stored() const { return stored_; }

  // The picker's titles, in OpenWindowSetting order: "Default", "Open window", "Do nothing".
  static QStringList choiceTitles();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    ExternalDeviceRef device;
    Subscription willChange;
    bool observed = false;
  };
  void redraw(const std::string& id);
  void storedChanged();

  UserDefaults& settings_;
  SettingObserver storedObserver_;
  DeviceSpecificSettingsMap stored_;
  std::vector<std::unique_ptr<Row>> rows_;
};

}  // namespace rimlo
