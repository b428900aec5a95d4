/*
 * Exercises the device pane with its real table model and widgets, while a scripted desktop
 * answers the confirmations and records them. Tests of rows, pickers and selection publish their
 * lists by hand; those of the context menu and of forgetting run over a real discovery, where a
 * forgotten device leaves the list by itself. Most tests deliver a list, act on a widget or a
 * record, let the main queue settle and then compare rows, stored settings and alerts.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>

#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"
#include "tests/Rimlo/settings/devices/DevicesPaneTestSupport.h"

namespace rimlo {
namespace {

using test::FakeDeviceList;
using test::pickerOf;
using test::record;
using test::selectRows;
using test::settleMain;
using test::storedMap;
using Setting = DeviceSpecificSettings::OpenWindowSetting;

// A pane over a list the test publishes.
struct ListedPane {
  ListedPane() { pane.resize(500, 240); }
  test::TestKit kit;
  FakeDeviceList list;
  ScriptedDesktopServices desktop;
  // Declared last because its initialiser uses the three members above, which also have to outlive
  // it.
  DevicesSpecificSettings pane{list.source, kit.settings(), desktop};
};

std::vector<std::string> rowIds(const DevicesTableModel& model) {
  std::vector<std::string> ids;
  for (const auto& device : model.devices()) ids.push_back(device->id());
  return ids;
}

TEST(DevicesPane, AnEmptyListShowsOnlyTheHeaderAndTheBar) {
  ListedPane p;
  settleMain();
  EXPECT_EQ(p.pane.model()->rowCount(), 0);
  // The header has to stay visible even though there is no row beneath it.
  EXPECT_FALSE(p.pane.table()->header()->isHidden());
  EXPECT_EQ(p.pane.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Device");
  EXPECT_EQ(p.pane.model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "On connect");
  EXPECT_EQ(p.pane.table()->header()->sectionSize(1), 160);
  EXPECT_FALSE(p.pane.minusButton()->isEnabled());
  EXPECT_EQ(p.pane.plusButton()->toolTip(), "Connect Device...");
  EXPECT_EQ(p.pane.minusButton()->toolTip(), "Forget Device...");
  EXPECT_EQ(p.pane.plusButton()->size(), QSize(24, 24));
}

TEST(DevicesPane, RowsFollowEachListInPlaceAndEachRecordsChanges) {
  ListedPane p;
  auto a = record("A", "iPhone15,2");
  auto b = record("B", std::nullopt, DeviceAvailability::notConnected);
  auto c = record("C", std::nullopt);
  p.list.publish({a, b});
  ASSERT_EQ(rowIds(*p.pane.model()), (std::vector<std::string>{"A", "B"}));
  // Kept as a pointer, so that the comparisons below can tell a picker that moved with its row
  // from a new one that merely looks the same.
  QComboBox* pickerB = pickerOf(p.pane, 1);
  ASSERT_NE(pickerB, nullptr);

  int resets = 0;
  // Connected after the first list, so only later updates are counted. A model reset makes the
  // view drop its cell widgets, which would close a picker the user has open.
  QObject::connect(p.pane.model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  // From A, B to C, B, A: C comes in, A moves to the end and B stays in row 1. The next list
  // leaves B alone, which moves it to row 0.
  p.list.publish({c, b, a});
  EXPECT_EQ(rowIds(*p.pane.model()), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(pickerOf(p.pane, 1), pickerB) << "the row that stayed keeps its picker";
  p.list.publish({b});
  EXPECT_EQ(rowIds(*p.pane.model()), (std::vector<std::string>{"B"}));
  EXPECT_EQ(pickerOf(p.pane, 0), pickerB);
  EXPECT_EQ(resets, 0);

  // No new list is published here, so the row can only change if the pane follows the record
  // itself. For the same reason the queue has to be settled by hand.
  b->setLocalizedName("Renamed");
  b->setAvailability(DeviceAvailability::available);
  settleMain();
  const QModelIndex cell = p.pane.model()->index(0, 0);
  EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), "Renamed");
  EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), "Renamed");
  EXPECT_EQ(cell.data(DevicesTableModel::statusRole).toString(), "Connected");
}

TEST(DevicesPane, PickerWritesKeepModelsAndLeaveOtherDevicesAlone) {
  ListedPane p;
  // Stored before the devices are listed, so their pickers have to start from the existing values.
  setOnConnectOpenWindow(p.kit.settings(), "kept", Setting::openWindow);
  setDeviceModelID(p.kit.settings(), "kept", "iPhone15,2");
  setOnConnectOpenWindow(p.kit.settings(), "other", Setting::doNothing);
  p.list.publish({record("new", std::nullopt), record("kept", std::nullopt), record("other", std::nullopt)});
  ASSERT_EQ(pickerOf(p.pane, 0)->currentText(), "Default") << "no entry reads as Default";
  ASSERT_EQ(pickerOf(p.pane, 1)->currentText(), "Open window");

  const auto choose = [&](int row, int choice) {
    QComboBox* picker = pickerOf(p.pane, row);
    // Setting the index from code does not emit activated, which Qt keeps for choices made by the
    // user, so it is emitted by hand. The index goes first so that a handler reading the picker
    // already finds the new choice.
    picker->setCurrentIndex(choice);
    emit picker->activated(choice);
    settleMain();
  };
  // Choosing "Default" for a device without an entry still creates one, with followDefault and no
  // model.
  choose(0, 0);
  // Index 2 is "Do nothing": the setting of "kept" changes from openWindow to doNothing while its
  // stored model has to survive. "other" is never touched and must come out as it went in.
  choose(1, 2);
  const DeviceSpecificSettingsMap expected{
      {"new", {Setting::followDefault, std::nullopt}},
      {"kept", {Setting::doNothing, "iPhone15,2"}},
      {"other", {Setting::doNothing, std::nullopt}},
  };
  EXPECT_EQ(storedMap(p.kit.settings()), expected);
}

TEST(DevicesPane, AValueStoredElsewhereShowsAtOnce) {
  ListedPane p;
  p.list.publish({record("A", std::nullopt)});
  ASSERT_EQ(pickerOf(p.pane, 0)->currentIndex(), 0);
  // Neither the record nor the settings know a model yet, so the symbol is empty; the stored model
  // alone fills it below.
  ASSERT_EQ(p.pane.model()->index(0, 0).data(DevicesTableModel::symbolRole).toString(), "");

  // As onboarding does: a model chosen, then the choice changed by another part.
  setDeviceModelID(p.kit.settings(), "A", "iPhone15,2");
  // This second write goes to the same entry and must not lose the model, which the symbol check
  // at the end would show.
  setOnConnectOpenWindow(p.kit.settings(), "A", Setting::doNothing);
  settleMain();
  EXPECT_EQ(pickerOf(p.pane, 0)->currentText(), "Do nothing");
  EXPECT_EQ(p.pane.model()->index(0, 0).data(DevicesTableModel::symbolRole).toString().toStdString(),
            DeviceModel::fromID("iPhone15,2")->systemImageName());
}

TEST(DevicesPane, AnOpenPickerSurvivesANewListAndItsChoiceIsStored) {
  ListedPane p;
  // The pane is shown because this test opens a real popup.
  p.pane.show();
  auto a = record("A", "iPhone15,2");
  p.list.publish({a});
  QComboBox* picker = pickerOf(p.pane, 0);
  ASSERT_NE(picker, nullptr);
  picker->showPopup();
  // The record's change and the new list both arrive while the popup is open, and A moves from row
  // 0 to row 1. Replacing the picker at this point would take the open popup away.
  a->setAvailability(DeviceAvailability::notConnected);
  p.list.publish({record("B", std::nullopt), a});
  ASSERT_EQ(pickerOf(p.pane, 1), picker);
  picker->setCurrentIndex(1);
  emit picker->activated(1);
  picker->hidePopup();
  settleMain();
  // The choice has to follow the device and not the row where the picker started: a picker bound
  // to row 0 would now write to B.
  EXPECT_EQ(storedMap(p.kit.settings()).at("A").onConnectOpenWindow, Setting::openWindow);
  EXPECT_FALSE(storedMap(p.kit.settings()).contains("B"));
}

TEST(DevicesPane, MinusIsEnabledExactlyWhileListedRowsAreSelected) {
  ListedPane p;
  auto a = record("A", "iPhone15,2");
  auto b = record("B", std::nullopt);
  p.list.publish({a, b});
  EXPECT_FALSE(p.pane.minusButton()->isEnabled());
  selectRows(p.pane, {1});
  EXPECT_TRUE(p.pane.minusButton()->isEnabled());
  p.pane.table()->clearSelection();
  EXPECT_FALSE(p.pane.minusButton()->isEnabled());

  // The selected device leaves the list: nothing is left to forget.
  selectRows(p.pane, {1});
  p.list.publish({a});
  EXPECT_FALSE(p.pane.minusButton()->isEnabled());
  EXPECT_TRUE(p.pane.selection().empty());
  // Called directly, since the disabled button would not pass a click on. With nothing selected
  // the request has to end before any alert.
  p.pane.requestForgetSelection();
  EXPECT_TRUE(p.desktop.alerts().empty());

  // Listed again, it is not selected again.
  p.list.publish({a, b});
  // B returns as the very same record, so a selection remembered by device or by id would come
  // back here.
  EXPECT_TRUE(p.pane.selection().empty());
}

TEST(DevicesPane, TheOnConnectSwitchesAreBoundBothWays) {
  test::TestKit kit;
  FakeDeviceList list;
  ScriptedDesktopServices desktop;
  auto view = makeDevicesSettingsPane({list.source, kit.settings(), desktop});
  const SettingsKeys keys;
  EXPECT_TRUE(view->openWindowBox()->isChecked()) << "the key's initial value";
  EXPECT_FALSE(view->muteAudioBox()->isChecked());
  // click() toggles the box as a user would, which tests the way from the view to the settings;
  // the write below tests the way back.
  view->muteAudioBox()->click();
  EXPECT_TRUE(keys.onConnectMuteDevices.read(kit.settings()));
  // The stored value changes at once, but the box learns of it through the main queue and has to
  // be read after settling.
  keys.onConnectOpenWindow.write(kit.settings(), false);
  settleMain();
  EXPECT_FALSE(view->openWindowBox()->isChecked());
  EXPECT_EQ(view->width(), 500);
}

// A pane over a real discovery, whose forget() removes the device from the list.
struct DiscoveredPane {
  // The source needs the discovery of a finished rig and the pane needs the source, so both are
  // made in the body and in this order. The pane is declared last and is therefore destroyed
  // before the things it refers to.
  DiscoveredPane() {
    source = RecordDiscoverySource<ExternalDeviceRef>::make(rig.discovery->devicesStream());
    pane = std::make_unique<DevicesSpecificSettings>(source, rig.kit.settings(), desktop);
    pane->resize(500, 240);
  }
  // Without a product type the discovered device gets no model, so its texts say "device" instead
  // of "iPhone".
  static AppleMobileDevice modelLess(const std::string& id) {
    auto device = test::mobileDevice(id, true, true);
    device.productType.reset();
    return device;
  }
  void post(std::initializer_list<AppleMobileDevice> devices) {
    rig.post(devices);
    settleMain();
  }
  std::vector<std::string> rows() const { return rowIds(*pane->model()); }
  // The menu is built anew for each call and destroyed without being triggered, so reading its
  // text starts no confirmation.
  std::string menuText(int row) {
    auto menu = pane->makeContextMenu(row);
    return menu->actions().value(0)->text().toStdString();
  }

  test::ObserverRig rig;
  std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> source;
  ScriptedDesktopServices desktop;
  std::unique_ptr<DevicesSpecificSettings> pane;
};

TEST(DevicesPane, TheContextMenuNamesTheSelectionOrTheClickedRowAlone) {
  DiscoveredPane d;
  d.post({test::mobileDevice("A", true, true), DiscoveredPane::modelLess("B"), test::mobileDevice("C", true, true)});
  ASSERT_EQ(d.rows(), (std::vector<std::string>{"A", "B", "C"}));
  // Makes sure that row 1 really lacks a model; the text "this device" below depends on it.
  ASSERT_FALSE(d.pane->model()->device(1)->model().has_value());

  EXPECT_EQ(d.menuText(0), "Forget this iPhone...");
  EXPECT_EQ(d.menuText(1), "Forget this device...");
  // Both selected rows now speak for the whole selection, whichever of them is clicked.
  selectRows(*d.pane, {0, 1});
  EXPECT_EQ(d.menuText(0), "Forget 2 devices...");
  EXPECT_EQ(d.menuText(1), "Forget 2 devices...");

  // A third, unselected row confirms only itself, once the menu has gone.
  d.desktop.answerNext("Cancel");
  auto menu = d.pane->makeContextMenu(2);
  ASSERT_EQ(menu->actions().value(0)->text(), "Forget this iPhone...");
  // Triggering only notes the request. The confirmation comes after the menu has been destroyed
  // and the queue has run, hence the reset and the settling before the next look at the alerts.
  menu->actions().value(0)->trigger();
  EXPECT_TRUE(d.desktop.alerts().empty()) << "no confirmation while the menu is still up";
  menu.reset();
  settleMain();
  ASSERT_EQ(d.desktop.alerts().size(), 1U);
  // A and B are still selected, yet the alert names C alone, the row the menu was opened on.
  EXPECT_EQ(d.desktop.alerts()[0].message,
            "Forget iPhone \u201C" + d.pane->model()->device(2)->localizedName() + "\u201D?");
  EXPECT_EQ(d.rows().size(), 3U);
}

TEST(DevicesPane, ForgetRemovesRowsAndEntriesAndLeavesTheOthers) {
  DiscoveredPane d;
  UserDefaults& settings = d.rig.kit.settings();
  setOnConnectOpenWindow(settings, "A", Setting::doNothing);
  setOnConnectOpenWindow(settings, "C", Setting::openWindow);
  setDeviceModelID(settings, "D", "iPhone15,2");
  d.post({test::mobileDevice("A", true, true), DiscoveredPane::modelLess("B"), test::mobileDevice("C", true, true),
          test::mobileDevice("D", true, true)});
  ASSERT_EQ(d.rows(), (std::vector<std::string>{"A", "B", "C", "D"}));
  // Taken once the devices are listed, so that the comparisons below cover only what cancelling
  // and forgetting do.
  const auto before = storedMap(settings);

  // Cancel changes nothing, for one and for several.
  selectRows(*d.pane, {0});
  // The answer has to be in place before the request, because the scripted desktop replies with it
  // when the alert comes.
  d.desktop.answerNext("Cancel");
  d.pane->requestForgetSelection();
  selectRows(*d.pane, {0, 1});
  d.desktop.answerNext("Cancel");
  d.pane->requestForgetSelection();
  settleMain();
  ASSERT_EQ(d.desktop.alerts().size(), 2U);
  EXPECT_EQ(d.desktop.alerts()[0].message,
            "Forget iPhone \u201C" + d.pane->model()->device(0)->localizedName() + "\u201D?");
  EXPECT_EQ(d.desktop.alerts()[1].message, "Forget 2 devices?");
  EXPECT_EQ(d.rows().size(), 4U);
  EXPECT_EQ(storedMap(settings), before);

  // Two selected (one without an entry), forgotten with Delete.
  selectRows(*d.pane, {1, 2});
  d.desktop.answerNext("Forget");
  // Sent straight to the table, so the pane needs neither focus nor a visible window.
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(d.pane->table(), &del);
  settleMain();
  EXPECT_EQ(d.rows(), (std::vector<std::string>{"A", "D"}));
  auto expected = before;
  // B and C were forgotten, but B had no entry, so the map loses only C.
  expected.erase("C");
  EXPECT_EQ(storedMap(settings), expected);
  EXPECT_TRUE(d.pane->selection().empty()) << "forgotten rows leave the selection";
  EXPECT_FALSE(d.pane->minusButton()->isEnabled());

  // One through the minus button.
  selectRows(*d.pane, {1});
  // The rows have closed up after the last removal: row 1 is now D, which was row 3 before.
  d.desktop.answerNext("Forget");
  d.pane->minusButton()->click();
  settleMain();
  EXPECT_EQ(d.rows(), (std::vector<std::string>{"A"}));
  // D's entry held only a model and no choice of its own; it has to go all the same.
  expected.erase("D");
  EXPECT_EQ(storedMap(settings), expected);
}

TEST(DevicesPane, AForgottenDeviceFoundAgainIsNotSelected) {
  DiscoveredPane d;
  d.post({test::mobileDevice("A", true, true), test::mobileDevice("B", true, true)});
  selectRows(*d.pane, {0});
  d.desktop.answerNext("Forget");
  d.pane->requestForgetSelection();
  settleMain();
  ASSERT_EQ(d.rows(), (std::vector<std::string>{"B"}));

  // The empty list takes B away as well, so both devices are then found anew. The selection was
  // made on A's earlier row and must not pass to the new one.
  d.post({});
  d.post({test::mobileDevice("A", true, true), test::mobileDevice("B", true, true)});
  ASSERT_EQ(d.rows().size(), 2U);
  EXPECT_TRUE(d.pane->selection().empty());
  // Counted here and not compared with zero, since the first forget has already left its alert.
  const std::size_t alerts = d.desktop.alerts().size();
  // No answer is scripted for this key press: with an empty selection it must neither ask nor
  // remove a row.
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QCoreApplication::sendEvent(d.pane->table(), &del);
  settleMain();
  EXPECT_EQ(d.desktop.alerts().size(), alerts) << "nothing is forgotten unasked";
  EXPECT_EQ(d.rows().size(), 2U);
}

}  // namespace
}  // namespace rimlo
