#pragma once
#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Rimlo/settings/window/StartAtLogin.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/system/Bundle.h"
#include "Rimlo/updates/UpdaterController.h"
#include "foundation/threading/Executor.h"
#include "foundation/time/Clock.h"
#include "platform/LoginItem.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {

// What the settings panes are made with; each outlives every settings window.
struct SettingsServices {
  UserDefaults& settings;
  UpdaterControllers& updaters;
  // The updater handed down to the General and About panes (the process's); none: the fallback's.
  Updater* updater;
  SupportLinks& links;
  platform::LoginItem& loginItem;
  // The login item's watcher: its clock, the pool it reads on and the main queue it tells on.
  Clock& clock;
  Executor& pool;
  Executor& main;
  const Bundle& bundle;
  ServiceHelperTimings loginItemTimings = {};
};

// One pane as the settings window shows it: its identifier, the toolbar item's title and icon, and
// its content, made when the window is built (the window takes ownership).
struct SettingsPane {
  std::string identifier;
  QString title;
  QIcon icon;
  std::function<QWidget*()> makeContent;
};

// The panes' contents by identifier. A pane whose content has no factory here is left out of the
// window. Main thread only.
class SettingsPaneRegistry {
 public:
  using Factory = std::function<QWidget*(const SettingsServices&)>;
  void registerPane(const std::string& identifier, Factory factory) { factories_[identifier] = std::move(factory); }
  const Factory* factory(const std::string& identifier) const;

  // The panes this program has: General and About.
  static SettingsPaneRegistry standard();

 private:
  std::map<std::string, Factory> factories_;
};

// The panes in their order, "general", "recording" (only with `includeRecording`), "devices" and
// "about", each only when `registry` has its content. Their contents are made later, with `services`
// (which outlive the panes). Main thread only.
std::vector<SettingsPane> makeSettingsPanes(bool includeRecording, const SettingsPaneRegistry& registry,
                                            const SettingsServices& services);

// One of our symbols in resources/icons/<file> (white shapes on transparent), coloured as text on the
// application's palette, as toolbar icons are; a null icon when the file is missing.
QIcon settingsSymbol(const char* file);

}  // namespace rimlo
