#pragma once
#include <QPointer>
#include <QTreeView>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Rimlo/settings/devices/DevicesTableModel.h"
#include "VidlaneRimlo/discovery/RecordDiscoverySource.h"
#include "foundation/signals/Subscription.h"

class QMenu;
class QToolButton;

namespace rimlo {

class DesktopServices;

// The device list itself: rows of several selected at once, Delete and Backspace ask to forget them.
class DevicesTreeView final : public QTreeView {
  Q_OBJECT

 public:
  using QTreeView::QTreeView;

 signals:
  void forgetSelectionRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// The devices table of the Devices pane: a row per device of `devices` (its icon, name, status and
// on-connect picker), a bar under it (plus: connectDeviceRequested(); minus, enabled while rows are
// selected: requestForgetSelection()) and a note. Forgetting asks first through `desktop` and then
// forgets each device (ExternalDevice::forget()) and deletes its stored entry.
//
// The selection is the table's selected rows: a row that goes leaves it, so counts and the minus
// button only ever name listed devices, and a device listed again comes back unselected.
// Main thread only; `settings` and `desktop` outlive the view.
class DevicesSpecificSettings final : public QWidget {
  Q_OBJECT

 public:
  DevicesSpecificSettings(std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> devices, UserDefaults& settings,
                          DesktopServices& desktop, QWidget* parent = nullptr);

  // Confirms forgetting `device`, then forgets it on "Forget".
  void requestForget(const ExternalDeviceRef& device);
  // Confirms forgetting the selected rows: one through requestForget's confirmation, several through
  // the several-devices one; nothing when no listed device is selected.
  void requestForgetSelection();
  // Forgets the device of the last single-device confirmation; nothing without one.
  void forgetConfirmedDevice();
  // Forgets the selected devices in list order.
  void forgetSelectedDevices();

  // The identifiers of the selected rows, in list order.
  std::vector<std::string> selection() const;
  // The one entry of the context menu of `row`; its action runs once the menu has closed. The
  // caller owns the menu.
  std::unique_ptr<QMenu> makeContextMenu(int row);

  DevicesTreeView* table() const { return table_; }
  DevicesTableModel* model() const { return model_; }
  QToolButton* plusButton() const { return plus_; }
  QToolButton* minusButton() const { return minus_; }
  // Whether a confirmation is up (it is modal: only its own answer moves on).
  bool showForgetConfirm() const { return showForgetConfirm_; }
  bool showMultiForgetConfirm() const { return showMultiForgetConfirm_; }

 signals:
  // Plus: onboarding for a new device (or the open onboarding window brought forward).
  void connectDeviceRequested();

 private:
  void forget(const ExternalDeviceRef& device);
  void updateMinus();
  void changeEvent(QEvent* event) override;
  void drawBarIcons();

  std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> devices_;
  UserDefaults& settings_;
  DesktopServices& desktop_;
  DevicesTableModel* model_;
  DevicesTreeView* table_;
  QToolButton* plus_;
  QToolButton* minus_;
  Subscription currentSubscription_;
  ExternalDeviceRef forgetConfirmForExternalDevice_;
  bool showForgetConfirm_ = false;
  bool showMultiForgetConfirm_ = false;
};

}  // namespace rimlo
