#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>

#include "Rimlo/menus/MenuConversion.h"
#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/ApplicationResponder.h"
#include "Rimlo/shell/Globals.h"
#include "Rimlo/shell/SettingsWindow.h"
#include "Rimlo/status/StatusItem.h"
#include "Rimlo/status/StatusMenu.h"
#include "Rimlo/windows/DeviceToolbarMenu.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowOpener.h"
#include "Rimlo/windows/DeviceWindowOpening.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

ExternalDeviceRef device(const std::string& id, const char* model, DeviceAvailability availability) {
  std::optional<DeviceModel> catalogueModel;
  if (model != nullptr) catalogueModel = DeviceModel::fromID(model);
  return std::make_shared<ExternalDevice>(id, id + " name", catalogueModel, availability);
}

// A device source the test sets, a status menu over it with device-window services of its own,
// and the onboarding requests it made.
class StatusRig {
 public:
  StatusRig() {
    auto [stream, writer] = Stream<std::vector<ExternalDeviceRef>>::make();
    writer_.emplace(writer);
    source = RecordDiscoverySource<ExternalDeviceRef>::make(std::move(stream));
    router.setApplicationResponder(&application);
    menu = std::make_unique<StatusMenu>(router, source, windows.services());
    QObject::connect(menu.get(), &StatusMenu::onboardingRequested,
                     [this](OnboardingVariant variant, const ExternalDeviceRef& device) {
                       requests.emplace_back(variant, device ? device->id() : "");
                     });
  }
  ~StatusRig() {
    menu.reset();
    for (DeviceWindow* window : applicationDeviceWindows()) delete window;
  }
  void list(std::vector<ExternalDeviceRef> devices) {
    writer_->yield(std::move(devices));
    drainMainQueue();
    drainMainQueue();
  }
  // The built menu's entries: titles, "-" for a separator, "(off)" after a disabled item.
  std::vector<std::string> entries() {
    validateMenuItems(menu->nsMenu());
    std::vector<std::string> texts;
    for (QAction* action : menu->nsMenu().actions()) {
      if (action->isSeparator()) {
        texts.push_back("-");
      } else {
        texts.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
      }
    }
    return texts;
  }
  QAction* item(const std::string& title) {
    for (QAction* action : menu->nsMenu().actions()) {
      if (action->text().toStdString() == title) return action;
    }
    return nullptr;
  }

  test::DeviceWindowRig windows;
  ActionRouter router{[] { return static_cast<QWidget*>(nullptr); }};
  ApplicationResponder application;
  std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> source;
  std::unique_ptr<StatusMenu> menu;
  std::vector<std::pair<OnboardingVariant, std::string>> requests;

 private:
  std::optional<StreamWriter<std::vector<ExternalDeviceRef>>> writer_;
};

TEST(StatusMenu, ListsTheConnectedDevicesBetweenTheHeadingAndTheCommands) {
  StatusRig rig;
  const std::string quit = "Quit " + appName();
  EXPECT_EQ(rig.entries(), (std::vector<std::string>{"Devices (off)", "Connect device...", "-", "Send feedback...",
                                                     "Settings... (off)", "-", quit}))
      << "no separator after the heading of an empty list; no settings window registered";

  rig.list({device("gone", "iPhone15,2", DeviceAvailability::notConnected),
            device("trust", "iPhone15,2", DeviceAvailability::notPaired),
            device("plain", nullptr, DeviceAvailability::available)});
  EXPECT_EQ(rig.entries(),
            (std::vector<std::string>{"Devices (off)", "trust name", "plain name", "-", "Connect device...", "-",
                                      "Send feedback...", "Settings... (off)", "-", quit}));
  EXPECT_EQ(rig.item("trust name")->toolTip().toStdString(),
            displayTitle(*DeviceModel::fromID("iPhone15,2"), std::nullopt));
  const AppMenu described = rig.menu->appMenu();
  ASSERT_NE(described.content()[2].item(), nullptr);
  EXPECT_FALSE(described.content()[2].item()->toolTip().has_value()) << "no tool tip without a model";
  EXPECT_EQ(described.content()[2].item()->representedObject().value<ExternalDeviceRef>()->id(), "plain");
  EXPECT_EQ(deviceSymbolName(*device("plain", nullptr, DeviceAvailability::available)), "iphone");
  EXPECT_EQ(deviceSymbolName(*device("pad", "iPad13,4", DeviceAvailability::available)),
            DeviceModel::fromID("iPad13,4")->systemImageName());

  registerSettingsWindow([] {});
  rig.menu->update();
  const auto entries = rig.entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "Settings..."), entries.end());
  registerSettingsWindow({});
}

// What choosing a device does, by its model, availability and Apple TV look.
TEST(StatusMenu, ChoosingADeviceOpensItsWindowOrOnboarding) {
  struct Row {
    const char* name;
    ExternalDeviceRef device;
    const char* storedModel;
    const char* windowModel;  // null: onboarding instead
  };
  const Row rows[] = {
      {"not paired", device("trust", "iPhone15,2", DeviceAvailability::notPaired), nullptr, nullptr},
      {"model from the settings", device("stored", nullptr, DeviceAvailability::available), "iPad13,4", "iPad13,4"},
      {"looks like an Apple TV", device("A-B-C-D-E", nullptr, DeviceAvailability::available), nullptr, "AppleTV"},
      {"no model at all", device("bare", nullptr, DeviceAvailability::available), nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatusRig rig;
    if (row.storedModel != nullptr) setDeviceModelID(rig.windows.settings, row.device->id(), row.storedModel);
    rig.list({row.device});
    rig.item(row.device->localizedName())->trigger();
    const auto windows = applicationDeviceWindows();
    if (row.windowModel == nullptr) {
      EXPECT_TRUE(windows.empty());
      ASSERT_EQ(rig.requests.size(), 1u);
      EXPECT_EQ(rig.requests[0].first, OnboardingVariant::connectDevice);
      EXPECT_EQ(rig.requests[0].second, row.device->id());
    } else {
      ASSERT_EQ(windows.size(), 1u);
      EXPECT_EQ(windows[0]->deviceModel().id, row.windowModel);
      EXPECT_TRUE(rig.requests.empty());
    }
  }
}

TEST(StatusMenu, ChoosingADeviceWithTwoWindowsFrontsBothAndOpensNoThird) {
  StatusRig rig;
  const auto phone = device("two", "iPhone15,2", DeviceAvailability::available);
  ASSERT_EQ(openDeviceWindows({phone}, rig.windows.services()), 1);
  DeviceWindow* first = applicationDeviceWindows().front();
  DeviceWindow* second = first->openDuplicateWindow();
  first->hide();
  rig.list({phone});
  rig.item("two name")->trigger();
  EXPECT_EQ(applicationDeviceWindows().size(), 2u);
  EXPECT_TRUE(first->isVisible()) << "a hidden window is shown first";
  EXPECT_TRUE(second->isVisible());
  EXPECT_FALSE(rig.windows.activation.isOpeningWindow());
}

TEST(StatusMenu, AnItemWithoutADeviceLogsAndOpensNothing) {
  StatusRig rig;
  LogCapture log;
  QAction stray("Stray");
  stray.setData(42);
  rig.menu->openDevice(&stray);
  EXPECT_TRUE(
      log.contains("Unable to open device: Menu item for Stray doesn't contain an ExternalDevice in it's "
                   "representedObject field."));
  EXPECT_TRUE(applicationDeviceWindows().empty());
  EXPECT_TRUE(rig.requests.empty());
}

TEST(StatusMenu, ConnectDeviceAsksForANewDeviceOnboarding) {
  StatusRig rig;
  rig.item("Connect device...")->trigger();
  ASSERT_EQ(rig.requests.size(), 1u);
  EXPECT_EQ(rig.requests[0].first, OnboardingVariant::connectNewDevice);
}

TEST(StatusItem, WithoutATrayTheStatusWindowHoldsTheEntries) {
  StatusRig rig;
  LogCapture log;
  StatusItem item(*rig.menu, false);
  EXPECT_TRUE(log.contains("No system tray available; showing the status window instead"));
  ASSERT_NE(item.statusWindow(), nullptr);
  item.present();
  EXPECT_TRUE(item.statusWindow()->isVisible());
  EXPECT_FALSE(ActivationPolicy::isOrdinaryVisibleWindow(*item.statusWindow()));
  const auto phone = device("listed", "iPhone15,2", DeviceAvailability::available);
  rig.list({phone});
  QPushButton* entry = nullptr;
  for (auto* button : item.statusWindow()->findChildren<QPushButton*>()) {
    if (button->text() == "listed name") entry = button;
  }
  ASSERT_NE(entry, nullptr) << "rebuilt after the update";
  entry->click();
  EXPECT_EQ(applicationDeviceWindows().size(), 1u);
  item.statusWindow()->close();
  EXPECT_FALSE(item.statusWindow()->isVisible());
  ASSERT_NE(item.statusWindow(), nullptr) << "closing only hides it";
}

}  // namespace
}  // namespace rimlo
