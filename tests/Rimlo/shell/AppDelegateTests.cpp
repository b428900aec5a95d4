#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <mutex>

#include "Rimlo/onboarding/OnboardingWindow.h"
#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/AppDelegate.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "Rimlo/shell/SettingsWindow.h"
#include "Rimlo/status/StatusItem.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowOpening.h"
#include "VidlaneRimlo/bridge/VirtualDevicesFromEnvironment.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

// Every batch the metrics post, as their bodies.
class CapturingTransport final : public AnalyticsTransport {
 public:
  void post(const QUrl& /*server*/, std::string body) override {
    std::lock_guard lock(mutex_);
    bodies_.push_back(std::move(body));
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string joined;
    for (const auto& body : bodies_) joined += body + "\n";
    return joined;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
};

// A feed that never answers: no check of ours reaches the network.
class SilentFeeds final : public UpdateFeedSource {
 public:
  void fetch(const QUrl& /*feed*/, std::function<void(FeedDownload)> /*done*/) override { ++fetches; }
  int fetches = 0;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

// A whole process's objects in a settings folder of their own: simulated devices only, scripted
// desktop services, a feed that never answers, metrics posting to a capturing transport, the
// clock and the date the test chooses, no tray. `prepare` writes the stored settings first.
class LaunchRig {
 public:
  explicit LaunchRig(AppDelegate::Launch launch, const std::function<void(UserDefaults&)>& prepare = {},
                     Clock* clock = nullptr) {
    {
      UserDefaults stored(folder.path());
      settings_keys::metricsServerURL().write(stored, "http://127.0.0.1:9/track");
      if (prepare) prepare(stored);
    }
    AppDelegate::Environment environment;
    environment.settingsFolder = folder.path();
    environment.systemBackends = false;
    environment.desktop = std::make_unique<ScriptedDesktopServices>();
    auto feeds = std::make_unique<SilentFeeds>();
    feeds_ = feeds.get();
    environment.updateFeeds = std::move(feeds);
    environment.metricsTransport = transport;
    environment.clock = clock != nullptr ? clock : &manualClock;
    environment.today = [this] { return today; };
    environment.trayAvailable = false;
    environment.activeWindow = [] { return QApplication::activeWindow(); };
    delegate = std::make_unique<AppDelegate>(std::move(launch), std::move(environment));
  }
  ~LaunchRig() {
    delegate.reset();
    drainMainQueue();
  }

  // The metrics' 60-second flush, on the manual clock.
  std::string flushedEvents() {
    drainMainQueue();
    manualClock.advance(61s);
    drainMainQueue();
    test::eventually([&] { return !transport->all().empty(); }, 2000ms);
    return transport->all();
  }

  test::TemporaryFolder folder;
  ManualClock manualClock;
  QDate today{2026, 3, 1};
  std::shared_ptr<CapturingTransport> transport = std::make_shared<CapturingTransport>();
  std::unique_ptr<AppDelegate> delegate;

 private:
  SilentFeeds* feeds_ = nullptr;
};

std::vector<std::string> messages(const LogCapture& capture, const std::string& category) {
  std::vector<std::string> found;
  for (const auto& entry : capture.entries()) {
    if (entry.category == category) found.push_back(entry.message);
  }
  return found;
}

std::ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  const auto at =
      std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
  return at == lines.end() ? -1 : at - lines.begin();
}

TEST(AppDelegateLaunch, ThePreviewVariableEndsTheLaunchAfterTheLaunchLine) {
  LogCapture capture;
  AppDelegate::Launch launch;
  launch.runningForPreviews = true;
  launch.virtualDevices = "iPhone15,2";
  {
    LaunchRig rig(launch);
    rig.delegate->applicationDidFinishLaunching();
    drainMainQueue();
    const auto lines = messages(capture, "Rimlo/AppDelegate");
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines.back());
    EXPECT_TRUE(lines[0].starts_with(Bundle::main().nameAndVersion() + " did finish launching on a "));
    EXPECT_TRUE(lines[0].ends_with(" with " + QSysInfo::prettyProductName().toStdString())) << lines[0];
    EXPECT_FALSE(rig.delegate->updaters().updaterController().updater().canCheckForUpdates().get())
        << "the updater never started";
    EXPECT_EQ(rig.delegate->windowOpener(), nullptr);
    EXPECT_EQ(rig.delegate->statusItem(), nullptr);
    EXPECT_EQ(rig.delegate->commands(), nullptr);
    EXPECT_EQ(rig.delegate->discovery(), nullptr) << "no scan and no virtual devices without a discovery";
    EXPECT_TRUE(rig.delegate->simulatedDevices().devices().empty());
    EXPECT_EQ(OnboardingWindow::current(), nullptr);
    EXPECT_EQ(rig.flushedEvents(), "") << "no metrics";
  }
}

TEST(AppDelegateLaunch, FirstRunOpensOnboardingWhosePauseReachesTheOpenerBeforeItStarts) {
  struct Row {
    const char* name;
    bool completed;
  };
  for (const Row row : {Row{"first run", false}, Row{"completed before", true}}) {
    SCOPED_TRACE(row.name);
    LogCapture capture;
    AppDelegate::Launch launch;
    LaunchRig rig(launch, [&](UserDefaults& stored) {
      if (row.completed) settings_keys::didCompleteOnboarding().write(stored, true);
    });
    rig.delegate->applicationDidFinishLaunching();
    rig.delegate->windowOpener()->waitForQueue();
    drainMainQueue();
    const auto opener = messages(capture, "DeviceWindowOpener");
    const auto started = indexOf(opener, "Started device window opener.");
    ASSERT_GE(started, 0);
    // start() hands back the start-up token; the onboarding's, taken before, is still held.
    const auto resumed = indexOf(opener, "Resumed device window opener");
    ASSERT_GE(resumed, 0);
    EXPECT_LT(resumed, started);
    EXPECT_NE(opener[resumed].find(row.completed ? "(0 tokens remaining)" : "(1 tokens remaining)"), std::string::npos)
        << opener[resumed];
    if (row.completed) {
      EXPECT_EQ(OnboardingWindow::current(), nullptr);
      EXPECT_EQ(indexOf(opener, "Paused device window opener"), -1);
    } else {
      ASSERT_NE(OnboardingWindow::current(), nullptr);
      // Laid out to a fixed size: the shortcuts carry the commands, no menu bar sits above its steps.
      QApplication::processEvents();
      const auto actions = OnboardingWindow::current()->actions();
      EXPECT_TRUE(std::any_of(actions.begin(), actions.end(),
                              [](QAction* action) { return action->property("rimloApplicationCommand").toBool(); }));
      EXPECT_EQ(rig.delegate->commands()->menuBar(OnboardingWindow::current()), nullptr);
      const auto paused = indexOf(opener, "Paused device window opener");
      ASSERT_GE(paused, 0);
      EXPECT_LT(paused, resumed);
    }
    const auto shell = messages(capture, "Rimlo/AppDelegate");
    EXPECT_GE(indexOf(shell, "Status bar menu is setup"), 0);
    EXPECT_GE(indexOf(shell, "Scan for Apple TV enabled, starting scan"), 0);
    EXPECT_NE(rig.delegate->statusItem()->statusWindow(), nullptr) << "no tray: the status window";
    OnboardingWindow::close();
  }
}

TEST(AppDelegateLaunch, InitiatedByFollowsTheLoginItemFlagAndTheDateGivesAHeartbeat) {
  struct Row {
    bool loginItem;
    const char* initiatedBy;
  };
  for (const Row row : {Row{true, "launchedAsLogInItem"}, Row{false, "manualLaunch"}}) {
    SCOPED_TRACE(row.initiatedBy);
    AppDelegate::Launch launch;
    launch.launchedAsLogInItem = row.loginItem;
    LaunchRig rig(launch, [](UserDefaults& stored) { settings_keys::didCompleteOnboarding().write(stored, true); });
    rig.delegate->applicationDidFinishLaunching();
    const std::string first = rig.flushedEvents();
    EXPECT_EQ(count(first, row.initiatedBy), 1u) << first;
    EXPECT_EQ(count(first, "heartbeat"), 0u) << "the same day: no heartbeat";

    // A night asleep or a new time zone: the next look at the date sees another day, once.
    rig.today = rig.today.addDays(1);
    rig.manualClock.advance(AppDelegate::kHeartbeatInterval);
    drainMainQueue();
    rig.manualClock.advance(AppDelegate::kHeartbeatInterval);
    drainMainQueue();
    ASSERT_TRUE(test::eventually([&] { return count(rig.flushedEvents(), "heartbeat") >= 1; }));
    EXPECT_EQ(count(rig.flushedEvents(), "heartbeat"), 1u);
    EXPECT_EQ(count(rig.flushedEvents(), row.initiatedBy), 1u);
  }
}

// The reopen table: what a second launch does, by the windows and the devices listed.
class ReopenTest : public ::testing::Test {
 protected:
  void launch(const std::string& virtualDevices, const std::function<void(UserDefaults&)>& prepare = {},
              const std::function<void(platform::VirtualDeviceRegistry&)>& addMore = {}) {
    AppDelegate::Launch launch;
    launch.virtualDevices = virtualDevices;
    rig_ = std::make_unique<LaunchRig>(
        launch,
        [&](UserDefaults& stored) {
          settings_keys::didCompleteOnboarding().write(stored, true);
          SettingsKeys{}.onConnectOpenWindow.write(stored, false);
          SettingsKeys{}.scanForAppleTV.write(stored, false);
          if (prepare) prepare(stored);
        },
        &Clock::system());
    if (addMore) addMore(rig_->delegate->simulatedDevices());
    rig_->delegate->applicationDidFinishLaunching();
  }
  void TearDown() override {
    OnboardingWindow::close();
    rig_.reset();
    for (DeviceWindow* window : applicationDeviceWindows()) delete window;
  }
  bool listed(std::size_t devices) {
    return test::eventually([&] {
      std::size_t available = 0;
      for (const auto& device : rig_->delegate->externalDevices()->current()) {
        if (device->availability() == DeviceAvailability::available) ++available;
      }
      return available == devices;
    });
  }
  static std::vector<std::pair<std::string, int>> windows() {
    std::vector<std::pair<std::string, int>> found;
    for (DeviceWindow* window : applicationDeviceWindows()) {
      found.emplace_back(window->externalDevice()->id(), window->duplicateIndex());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::unique_ptr<LaunchRig> rig_;
};

TEST_F(ReopenTest, WithVisibleWindowsOnlyTheDebugLine) {
  launch("");
  LogCapture capture;
  EXPECT_FALSE(rig_->delegate->applicationShouldHandleReopen(true));
  EXPECT_EQ(messages(capture, "Rimlo/AppDelegate"),
            (std::vector<std::string>{"Skipping application reopen, already visible windows."}));
  EXPECT_EQ(OnboardingWindow::current(), nullptr);
}

TEST_F(ReopenTest, NoDeviceOrOnlyAppleTVsOpensOnboarding) {
  for (const char* devices : {"", "AppleTV11,1"}) {
    SCOPED_TRACE(devices);
    launch(devices);
    ASSERT_TRUE(listed(std::string(devices).empty() ? 0 : 1));
    LogCapture capture;
    EXPECT_FALSE(rig_->delegate->applicationShouldHandleReopen(AppDelegate::hasVisibleWindows()));
    ASSERT_NE(OnboardingWindow::current(), nullptr);
    const auto lines = messages(capture, "Rimlo/AppDelegate");
    EXPECT_GE(indexOf(lines, "Presented onboarding, because of application reopen."), 0);
    EXPECT_TRUE(windows().empty());
    TearDown();
  }
}

TEST_F(ReopenTest, TwoIPhonesOneKnownOnlyFromItsSettingsGetIndexOneWindows) {
  platform::VirtualDeviceSpec unnamed = virtualDeviceSpecWithoutModel(*DeviceModel::fromID("iPhone14,5"), 7);
  launch(
      "iPhone15,2", [&](UserDefaults& stored) { setDeviceModelID(stored, unnamed.identifier, "iPhone14,5"); },
      [&](platform::VirtualDeviceRegistry& registry) {
        auto phone = registry.add(unnamed);
        phone->attach();
        phone->pair();
      });
  ASSERT_TRUE(listed(2));
  ASSERT_TRUE(windows().empty()) << "the opener was told not to open any";
  ASSERT_TRUE(rig_->delegate->statusItem()->statusWindow()->isVisible());
  EXPECT_FALSE(AppDelegate::hasVisibleWindows()) << "the status window does not count";
  EXPECT_FALSE(rig_->delegate->applicationShouldHandleReopen(AppDelegate::hasVisibleWindows()));
  const auto found = windows();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].second, 1);
  EXPECT_EQ(found[1].second, 1);
  EXPECT_NE(std::find(found.begin(), found.end(), std::pair<std::string, int>(unnamed.identifier, 1)), found.end());
  EXPECT_EQ(rig_->delegate->activationPolicy().policy(), ActivationPolicy::Policy::regular);
  EXPECT_EQ(OnboardingWindow::current(), nullptr);
  // Each window carries the application's shortcuts, the status window its menu bar too.
  drainMainQueue();
  for (QWidget* window :
       std::vector<QWidget*>{applicationDeviceWindows().front(), rig_->delegate->statusItem()->statusWindow()}) {
    const auto actions = window->actions();
    EXPECT_TRUE(std::any_of(actions.begin(), actions.end(), [](QAction* action) {
      return action->shortcut() == QKeySequence("Ctrl+W") && action->shortcutContext() == Qt::WindowShortcut;
    })) << window->windowTitle().toStdString();
  }
  EXPECT_NE(rig_->delegate->commands()->menuBar(rig_->delegate->statusItem()->statusWindow()), nullptr);
  EXPECT_EQ(rig_->delegate->commands()->menuBar(applicationDeviceWindows().front()), nullptr);
}

// File ▸ Open... reaches the document controller: its dialog, a folder picker of projects, shows.
TEST_F(ReopenTest, FileOpenShowsTheProjectPicker) {
  launch("");
  drainMainQueue();
  QMenuBar* bar = rig_->delegate->commands()->menuBar(rig_->delegate->statusItem()->statusWindow());
  ASSERT_NE(bar, nullptr);
  QAction* open = nullptr;
  for (QAction* menu : bar->actions()) {
    if (menu->text() != "File" || menu->menu() == nullptr) continue;
    emit menu->menu()->aboutToShow();
    for (QAction* item : menu->menu()->actions())
      if (item->text() == "Open...") open = item;
  }
  ASSERT_NE(open, nullptr);
  open->trigger();
  QApplication::processEvents();
  QFileDialog* dialog = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<QFileDialog*>(widget); found != nullptr && found->isVisible()) dialog = found;
  }
  ASSERT_NE(dialog, nullptr) << "no dialog";
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  dialog->reject();
  QApplication::processEvents();
  EXPECT_TRUE(rig_->delegate->documentController().windows().empty());
}

TEST_F(ReopenTest, AHiddenWindowIsShownAgainInsteadOfASecond) {
  launch("iPhone15,2");
  ASSERT_TRUE(listed(1));
  rig_->delegate->applicationShouldHandleReopen(false);
  ASSERT_EQ(windows().size(), 1u);
  DeviceWindow* first = applicationDeviceWindows().front();
  first->hide();
  ASSERT_FALSE(AppDelegate::hasVisibleWindows());
  rig_->delegate->applicationShouldHandleReopen(AppDelegate::hasVisibleWindows());
  EXPECT_EQ(windows().size(), 1u) << "no second index-1 window";
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(first->frameAutosaveName().empty());
}

TEST_F(ReopenTest, AnAvailableDeviceWithoutAnyModelIsSkippedWithoutOnboarding) {
  platform::VirtualDeviceSpec unnamed = virtualDeviceSpecWithoutModel(*DeviceModel::fromID("iPhone14,5"), 8);
  launch("", {}, [&](platform::VirtualDeviceRegistry& registry) {
    auto phone = registry.add(unnamed);
    phone->attach();
    phone->pair();
  });
  ASSERT_TRUE(listed(1));
  LogCapture capture;
  rig_->delegate->applicationShouldHandleReopen(false);
  EXPECT_GE(indexOf(messages(capture, "Rimlo/AppDelegate"), "No model known for device " + unnamed.identifier), 0);
  EXPECT_TRUE(windows().empty());
  EXPECT_EQ(OnboardingWindow::current(), nullptr);
}

}  // namespace
}  // namespace rimlo

namespace rimlo {
namespace {

TEST(ActivationPolicyUpdates, ABurstOfWindowEventsCostsOneRunPerTurnOfTheLoop) {
  int runs = 0;
  std::vector<QWidget*> shown;
  ActivationPolicyUpdates updates([&] { ++runs; }, [&](QWidget* window) { shown.push_back(window); });
  QWidget first;
  QWidget second;
  QWidget child(&first);
  first.show();
  second.show();
  second.hide();
  EXPECT_EQ(runs, 0) << "not inline";
  drainMainQueue();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(shown, (std::vector<QWidget*>{&first, &second})) << "windows only, each time one shows";
  drainMainQueue();
  EXPECT_EQ(runs, 1) << "nothing happened since";
  first.close();
  drainMainQueue();
  EXPECT_EQ(runs, 2);
}

TEST(AppDelegateLaunch, WindowsAndSettingsChangesReevaluateTheActivationPolicy) {
  LaunchRig rig(AppDelegate::Launch{},
                [](UserDefaults& stored) { settings_keys::didCompleteOnboarding().write(stored, true); });
  rig.delegate->applicationDidFinishLaunching();
  drainMainQueue();
  ActivationPolicy& policy = rig.delegate->activationPolicy();
  EXPECT_EQ(policy.policy(), ActivationPolicy::Policy::accessory) << "the status window is no ordinary window";
  QWidget window;
  window.show();
  drainMainQueue();
  EXPECT_EQ(policy.policy(), ActivationPolicy::Policy::regular);
  window.hide();
  drainMainQueue();
  EXPECT_EQ(policy.policy(), ActivationPolicy::Policy::accessory);
  SettingsKeys{}.alwaysShowDockIcon.write(rig.delegate->settings(), true);
  drainMainQueue();
  drainMainQueue();
  EXPECT_EQ(policy.policy(), ActivationPolicy::Policy::regular) << "a settings change alone re-evaluates it";
}

}  // namespace
}  // namespace rimlo

namespace rimlo {
namespace {

TEST(AppDelegateSettingsWindow, TheShellRegistersOneSettingsWindowAndTakesItBackAtShutdown) {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  const auto returning = [](UserDefaults& stored) {
    settings_keys::didCompleteOnboarding().write(stored, true);
    SettingsKeys{}.scanForAppleTV.write(stored, false);
  };
  {
    LaunchRig rig(AppDelegate::Launch{}, returning);
    EXPECT_FALSE(hasSettingsWindow()) << "made at launch";
    rig.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(hasSettingsWindow()) << "Settings... has a handler";
    ASSERT_NE(rig.delegate->settingsWindow(), nullptr);
    EXPECT_EQ(rig.delegate->settingsWindow()->settingsWindow(), nullptr) << "built on first use only";
    showSettingsWindow();
    SettingsWindow* window = rig.delegate->settingsWindow()->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->paneIdentifiers(), (std::vector<std::string>{"general", "devices", "about"}));
    showSettingsWindow();
    EXPECT_EQ(rig.delegate->settingsWindow()->settingsWindow(), window);
    rig.delegate->shutDown();
    EXPECT_FALSE(hasSettingsWindow());
  }
  EXPECT_FALSE(hasSettingsWindow());
  // With beta on, the Recording pane joins, second.
  LaunchRig rig(AppDelegate::Launch{}, [&](UserDefaults& stored) {
    returning(stored);
    SettingsKeys{}.enableBeta.write(stored, true);
  });
  rig.delegate->applicationDidFinishLaunching();
  showSettingsWindow();
  ASSERT_NE(rig.delegate->settingsWindow()->settingsWindow(), nullptr);
  EXPECT_EQ(rig.delegate->settingsWindow()->settingsWindow()->paneIdentifiers(),
            (std::vector<std::string>{"general", "recording", "devices", "about"}));
}

}  // namespace
}  // namespace rimlo
