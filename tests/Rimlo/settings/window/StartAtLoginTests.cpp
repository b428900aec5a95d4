#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSignalSpy>
#include <fstream>

#include "Rimlo/settings/window/GeneralSettingsView.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/diagnostics/DiagnosticsTransport.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/BackgroundPool.h"
#include "platform/virtual/VirtualLoginItem.h"
#include "tests/Rimlo/settings/window/SettingsWindowTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct PaneRig : test::SettingsRig {
  SettingsServices settingsServices = services();
  GeneralSettingsView view{settingsServices};
  QCheckBox& toggle() { return *view.startAtLoginToggle(); }
};

TEST(StartAtLogin, TheToggleWritesAndRemovesTheAutostartEntry) {
  PaneRig rig;
  LogCapture log;
  EXPECT_FALSE(rig.toggle().isChecked());
  rig.toggle().click();
  EXPECT_TRUE(rig.toggle().isChecked());
  ASSERT_TRUE(fs::exists(rig.autostartEntry()));
  EXPECT_NE(readFile(rig.autostartEntry()).find("Exec=\"/opt/rimlo/bin/rimlo\" --launched-as-login-item"),
            std::string::npos);
  EXPECT_TRUE(log.contains("Registered main app as login launch item.", "ServiceHelper"));
  rig.toggle().click();
  EXPECT_FALSE(rig.toggle().isChecked());
  EXPECT_FALSE(fs::exists(rig.autostartEntry()));
  EXPECT_TRUE(log.contains("Unregistered main app as login launch item.", "ServiceHelper"));
}

TEST(StartAtLogin, AnEditOutsideTheProgramMovesTheToggleAfterOneFiring) {
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Rimlo\nExec=rimlo\n";
  struct Case {
    const char* edit;
    bool registeredBefore;
    std::function<void(const fs::path&)> apply;
    bool after;
  };
  const Case cases[] = {
      {"written", false, [&](const fs::path& p) { writeFile(p, entry); }, true},
      {"removed", true, [](const fs::path& p) { fs::remove(p); }, false},
      {"hidden", true, [&](const fs::path& p) { writeFile(p, entry + "Hidden=true\n"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    PaneRig rig;
    if (c.registeredBefore) {
      rig.toggle().click();
      drainMainQueue();
    }
    ASSERT_EQ(rig.toggle().isChecked(), c.registeredBefore);
    c.apply(rig.autostartEntry());
    drainMainQueue();
    EXPECT_EQ(rig.toggle().isChecked(), c.registeredBefore) << "nothing before the firing";
    rig.fire();
    EXPECT_EQ(rig.toggle().isChecked(), c.after);
  }
}

TEST(StartAtLogin, FiringsThatSeeTheSameStatusTellNobody) {
  test::SettingsRig rig;
  ServiceHelper helper(rig.loginItem, rig.clock, rig.pool, MainQueue::main());
  QSignalSpy told(&helper, &ServiceHelper::objectWillChange);
  for (int i = 0; i < 3; ++i) rig.fire();
  EXPECT_EQ(told.count(), 0);
  writeFile(rig.autostartEntry(), "[Desktop Entry]\nType=Application\nName=Rimlo\nExec=rimlo\n");
  rig.fire();
  rig.fire();
  EXPECT_EQ(told.count(), 1) << "told once, at the firing that saw the change";
}

// A login item whose status changes right after a chosen read, as an edit landing between a
// watcher's read and whatever it does next.
class ChangingLoginItem final : public platform::LoginItem {
 public:
  void registerItem() override { inner.registerItem(); }
  void unregisterItem() override { inner.unregisterItem(); }
  platform::LoginItemStatus status() override {
    const auto status = inner.status();
    if (++reads == changeAfterRead) inner.registerItem();
    return status;
  }
  platform::VirtualLoginItem inner;
  std::atomic<int> reads = 0;
  int changeAfterRead = -1;
};

TEST(StartAtLogin, AChangeRightAfterAFiringsReadIsToldAtTheNextFiring) {
  test::SettingsRig rig;
  ChangingLoginItem item;
  ServiceHelper helper(item, rig.clock, rig.pool, MainQueue::main());
  QSignalSpy told(&helper, &ServiceHelper::objectWillChange);
  // The first firing's read sees "not registered"; the item is registered just after it.
  item.changeAfterRead = item.reads + 1;
  rig.fire();
  EXPECT_EQ(told.count(), 0);
  rig.fire();
  EXPECT_EQ(told.count(), 1) << "the change is not swallowed";
  EXPECT_TRUE(helper.isEnabled());
}

TEST(StartAtLogin, AFolderThatCannotHoldTheEntryIsLoggedReportedOnceAndLeavesTheToggleOff) {
  PaneRig rig;
  // A regular file where the autostart folder belongs.
  writeFile(rig.folder.path() / "config" / "autostart", "not a folder");
  auto transport = std::make_shared<CaptureTransport>();
  Diagnostics::start([](DiagnosticsOptions&) {}, transport, Logger("test", "Diagnostics"));
  LogCapture log;
  rig.toggle().click();
  drainMainQueue();
  EXPECT_EQ(log.count("Failed to register main app as login launch item: LoginItemError("), 1u);
  EXPECT_EQ(transport->events().size(), 1u);
  Diagnostics::stop();
  EXPECT_FALSE(rig.toggle().isChecked()) << "the toggle shows what the system has";
  EXPECT_TRUE(fs::is_regular_file(rig.folder.path() / "config" / "autostart"));
  EXPECT_EQ(readFile(rig.folder.path() / "config" / "autostart"), "not a folder");
  rig.fire();
  EXPECT_FALSE(rig.toggle().isChecked());
}

TEST(StartAtLogin, TheWatcherStopsWithItsHelper) {
  test::SettingsRig rig;
  ChangingLoginItem item;
  {
    ServiceHelper helper(item, rig.clock, rig.pool, MainQueue::main());
    rig.clock.advance(1s);  // a firing queued on the pool, not yet run
  }
  const int reads = item.reads;
  rig.pool.runAll();
  rig.clock.advance(5s);
  rig.pool.runAll();
  EXPECT_EQ(item.reads, reads) << "no read once the helper is gone";
}

TEST(StartAtLogin, OnTheRealClockAnOutsideEditShowsWithinASecondAndAHalf) {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  test::SettingsRig rig;
  BackgroundPool pool(1, 4);
  SettingsServices services{rig.settings,    rig.updaters, &rig.updater(),    rig.links, rig.loginItem,
                            Clock::system(), pool,         MainQueue::main(), rig.bundle};
  GeneralSettingsView view(services);
  ASSERT_FALSE(view.startAtLoginToggle()->isChecked());
  writeFile(rig.autostartEntry(), "[Desktop Entry]\nType=Application\nName=Rimlo\nExec=rimlo\n");
  EXPECT_TRUE(test::eventually([&] { return view.startAtLoginToggle()->isChecked(); }, 1500ms));
}

}  // namespace
}  // namespace rimlo
