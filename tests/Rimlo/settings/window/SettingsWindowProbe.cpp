// The settings window on a store and autostart folder of its own, for the on-screen test. It shows
// the window and prints, each on a line of its own, in screen coordinates:
//   "item <identifier> x y w h"      each toolbar item, once the window is active;
//   "row <name> x y w h <enabled>"   each General toggle (1 enabled, 0 disabled), then "window x y w h";
//   "pane <identifier> <height>"     each selection, once the window has its new height;
//   "header <part> x y w h"          the About header's icon, name and version line, after "pane about".
// The settings folder is the first argument.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cstdio>
#include <string>

#include "Rimlo/settings/window/AboutSettingsView.h"
#include "Rimlo/settings/window/GeneralSettingsView.h"
#include "Rimlo/settings/window/SettingsWindow.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "foundation/threading/BackgroundPool.h"
#include "foundation/threading/MainQueue.h"
#include "platform/linux/XdgAutostartLoginItem.h"

namespace {

using namespace rimlo;

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string box(const QWidget& widget) {
  const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
  return std::to_string(origin.x()) + " " + std::to_string(origin.y()) + " " + std::to_string(widget.width()) + " " +
         std::to_string(widget.height());
}

class NoFeeds final : public UpdateFeedSource {
 public:
  void fetch(const QUrl&, std::function<void(FeedDownload)>) override {}
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  UserDefaults settings(folder / "settings");
  ScriptedDesktopServices desktop;
  NoFeeds feeds;
  const Bundle& bundle = Bundle::main();
  UpdaterControllers updaters(settings, {settings, desktop, feeds, Clock::system(), bundle});
  updaters.updaterController().startUpdater();
  SupportLinks links(settings, bundle, desktop);
  platform::XdgAutostartLoginItem loginItem("com.kestova.Rimlo", "Rimlo", std::string("/usr/bin/rimlo"),
                                            {(folder / "config").string(), {}});
  BackgroundPool pool(1, 4);
  ActivationPolicy policy(settings);
  SettingsServices services{settings, updaters,          &updaters.updaterController().updater(),
                            links,    loginItem,         Clock::system(),
                            pool,     MainQueue::main(), bundle};
  SettingsPaneRegistry registry = SettingsPaneRegistry::standard();
  registry.registerPane("devices", [](const SettingsServices&) {
    auto* label = new QLabel("Devices");
    label->setMinimumSize(420, 140);
    return label;
  });
  SettingsWindowController controller(services, std::move(registry), policy);
  controller.showSettingsWindow();
  SettingsWindow& window = *controller.settingsWindow();

  const auto reportGeneral = [&] {
    auto* general = qobject_cast<GeneralSettingsView*>(window.content("general"));
    for (QCheckBox* toggle : general->findChildren<QCheckBox*>()) {
      print("row " + toggle->objectName().toStdString() + " " + box(*toggle) + " " + (toggle->isEnabled() ? "1" : "0"));
    }
    print("window " + box(window));
  };
  const auto reportAbout = [&] {
    auto* about = qobject_cast<AboutSettingsView*>(window.content("about"));
    print("header icon " + box(*about->icon()));
    print("header name " + box(*about->nameLabel()));
    print("header version " + box(*about->versionLabel()));
  };
  // Each selection is told once the height animation has brought the window to its new height.
  auto* settle = new QTimer(&window);
  settle->setInterval(20);
  QObject::connect(settle, &QTimer::timeout, [&] {
    const auto identifiers = window.paneIdentifiers();
    const int index = static_cast<int>(std::find(identifiers.begin(), identifiers.end(), window.selectedPane()) -
                                       identifiers.begin());
    if (window.height() != window.heightFor(index)) return;
    settle->stop();
    print("pane " + window.selectedPane() + " " + std::to_string(window.height()));
    if (window.selectedPane() == "about") reportAbout();
  });
  QObject::connect(&window, &SettingsWindow::paneSelected, settle, qOverload<>(&QTimer::start));

  auto* waitActive = new QTimer(&window);
  waitActive->setInterval(50);
  QObject::connect(waitActive, &QTimer::timeout, [&] {
    if (!window.isActiveWindow()) return;
    waitActive->stop();
    // A turn later, so the toolbar is laid out where it stands.
    QTimer::singleShot(300, &window, [&] {
      for (const auto& id : window.paneIdentifiers()) {
        print("item " + id + " " + box(*window.toolbar()->widgetForAction(window.paneAction(id))));
      }
      reportGeneral();
      print("pane " + window.selectedPane() + " " + std::to_string(window.height()));
    });
  });
  waitActive->start();
  return QApplication::exec();
}
