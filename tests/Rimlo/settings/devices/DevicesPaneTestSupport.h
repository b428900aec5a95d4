/*
 * Helpers shared by the device pane tests: they make records, publish device lists, read the
 * stored settings back and reach pickers and rows in the table. Changes travel through the main
 * queue and Qt's events, so publishing a list also settles both. A test that changes a record or a
 * setting directly calls settleMain itself before it looks at the pane.
 */
#pragma once
#include <QApplication>
#include <QComboBox>
#include <memory>
#include <string>
#include <vector>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/devices/DevicesSettingsView.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "VidlaneRimlo/discovery/RecordDiscoverySource.h"
#include "foundation/signals/Stream.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/TestKit.h"

namespace rimlo::test {

// Handling a Qt event can queue a task and a task can post an event, so one round may leave work
// behind; the fixed number of rounds also keeps this from running forever.
inline void settleMain() {
  for (int i = 0; i < 3; ++i) {
    drainMainQueue();
    QCoreApplication::processEvents();
  }
}

inline ExternalDeviceRef record(const std::string& id, std::optional<std::string> modelID,
                                DeviceAvailability availability = DeviceAvailability::available) {
  std::optional<DeviceModel> model;
  if (modelID) model = DeviceModel::fromID(*modelID);
  return std::make_shared<ExternalDevice>(id, "Name of " + id, model, availability);
}

// A device list the test publishes itself, through a source as the application's.
struct FakeDeviceList {
  // make() yields stream and writer together inside the constructor body, which is why writer_ is
  // optional and filled afterwards.
  FakeDeviceList() {
    auto [stream, writer] = Stream<std::vector<ExternalDeviceRef>>::make();
    writer_.emplace(writer);
    source = RecordDiscoverySource<ExternalDeviceRef>::make(std::move(stream));
  }
  void publish(std::vector<ExternalDeviceRef> devices) {
    writer_->yield(std::move(devices));
    settleMain();
  }
  std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> source;

 private:
  std::optional<StreamWriter<std::vector<ExternalDeviceRef>>> writer_;
};

inline DeviceSpecificSettingsMap storedMap(UserDefaults& settings) {
  return SettingsKeys().deviceSpecificSettings.read(settings);
}

// Null when the cell holds no widget or one that is not a combo box.
inline QComboBox* pickerOf(DevicesSpecificSettings& pane, int row) {
  return qobject_cast<QComboBox*>(
      pane.table()->indexWidget(pane.model()->index(row, DevicesTableModel::onConnectColumn)));
}

inline void selectRows(DevicesSpecificSettings& pane, std::initializer_list<int> rows) {
  // The calls below only add rows, so without clearing first the earlier selection would remain.
  pane.table()->clearSelection();
  for (int row : rows) {
    pane.table()->selectionModel()->select(pane.model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

}  // namespace rimlo::test
