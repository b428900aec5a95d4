#pragma once
#include <QLabel>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/window/SettingsWindow.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "Rimlo/updates/UpdateFeedSource.h"
#include "foundation/encoding/Base64.h"
#include "foundation/threading/MainQueue.h"
#include "foundation/time/Clock.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/TestSupport.h"

namespace rimlo::test {

// A feed that never answers by itself: each check of an updater is one fetch, and the updater
// cannot check again until the test answers.
class CountingFeedSource final : public UpdateFeedSource {
 public:
  void fetch(const QUrl&, std::function<void(FeedDownload)> done) override {
    ++fetches;
    pending.push_back(std::move(done));
  }
  // Answers every fetch with a failure, as a dead network does.
  void failAll() {
    auto answers = std::move(pending);
    pending.clear();
    for (auto& done : answers) done(FeedDownload{std::nullopt, "offline"});
  }
  int fetches = 0;
  std::vector<std::function<void(FeedDownload)>> pending;
};

// Everything a settings window is made with, on a temporary settings store and autostart folder:
// the updaters over a counting feed, a scripted desktop, a manual clock and a manual pool for the
// login item's watcher. Main thread.
struct SettingsRig {
  TemporaryFolder folder;
  UserDefaults settings{folder.path() / "settings"};
  ScriptedDesktopServices desktop;
  CountingFeedSource feeds;
  ManualClock clock;
  Bundle bundle{{{"CFBundleName", "Rimlo"}, {"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "210"}},
                std::string("com.kestova.Rimlo-direct")};
  UpdaterControllers updaters{settings, {settings, desktop, feeds, clock, bundle}};
  SupportLinks links{settings, bundle, desktop};
  platform::XdgAutostartLoginItem loginItem{"com.kestova.Rimlo",
                                            "Rimlo",
                                            std::string("/opt/rimlo/bin/rimlo"),
                                            {(folder.path() / "config").string(), {(folder.path() / "xdg").string()}}};
  ManualExecutor pool;
  ActivationPolicy policy{settings};

  SettingsRig() {
    settings_keys::softwareUpdateFeedURL().write(settings, "https://updates.example/feed");
    settings_keys::softwareUpdatePublicKey().write(settings, base64Encode(std::vector<std::uint8_t>(32, 7)));
    updaters.updaterController().startUpdater();
  }
  Updater& updater() { return updaters.updaterController().updater(); }
  SettingsServices services(platform::LoginItem* item = nullptr) {
    return {settings, updaters, &updater(), links, item ? *item : loginItem, clock, pool, MainQueue::main(), bundle};
  }
  std::filesystem::path autostartEntry() const { return loginItem.userEntryPath(); }
  // One watcher firing: the clock reaches it, the pool runs it and the main queue tells.
  void fire() {
    clock.advance(std::chrono::seconds(1));
    pool.runAll();
    drainMainQueue();
  }
};

// A pane's stand-in content, for the panes this program does not build yet.
inline SettingsPaneRegistry::Factory standIn(const char* text) {
  return [text](const SettingsServices&) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setMinimumSize(420, 120);
    return label;
  };
}

}  // namespace rimlo::test
