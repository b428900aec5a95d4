#pragma once
#include <QApplication>
#include <QDate>
#include <QSystemTrayIcon>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Rimlo/bridge/AppleMobileDeviceNotificationSender.h"
#include "Rimlo/interface/DesktopAppearance.h"
#include "Rimlo/interface/FeedbackGenerator.h"
#include "Rimlo/liveview/LiveViewStatistics.h"
#include "Rimlo/menus/ActionRouter.h"
#include "Rimlo/metrics/AnalyticsTransport.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/metrics/UserRecordIdentity.h"
#include "Rimlo/onboarding/DeviceOnboardingObserver.h"
#include "Rimlo/onboarding/steps/StepServices.h"
#include "Rimlo/projects/DocumentController.h"
#include "Rimlo/projects/ProjectDocument.h"
#include "Rimlo/projects/RecordingExportSession.h"
#include "Rimlo/settings/devices/DevicesSettingsView.h"
#include "Rimlo/settings/recording/RecordingSettingsView.h"
#include "Rimlo/settings/window/SettingsWindow.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/shell/ActivationPolicyUpdates.h"
#include "Rimlo/shell/ApplicationCommands.h"
#include "Rimlo/shell/ApplicationResponder.h"
#include "Rimlo/shell/DesktopServices.h"
#include "Rimlo/shell/SingleInstance.h"
#include "Rimlo/status/StatusItem.h"
#include "Rimlo/status/StatusMenu.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/support/SupportLogExport.h"
#include "Rimlo/updates/UpdateFeedSource.h"
#include "Rimlo/updates/UpdaterController.h"
#include "Rimlo/windows/DeviceWindowOpener.h"
#include "Rimlo/windows/DeviceWindowOpening.h"
#include "Rimlo/windows/RecordingControl.h"
#include "VidlaneRimlo/KitContext.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "VidlaneRimlo/capture/TokenBucket.h"
#include "VidlaneRimlo/discovery/AirPlayAppleTVRecords.h"
#include "VidlaneRimlo/discovery/AirPlayDeviceDiscovery.h"
#include "VidlaneRimlo/discovery/ExternalDeviceDiscovery.h"
#include "VidlaneRimlo/discovery/MobileDeviceInformation.h"
#include "VidlaneRimlo/discovery/RecordDiscoverySource.h"
#include "VidlaneRimlo/discovery/RecordDiscoverySourceRegistry.h"
#include "VidlaneRimlo/discovery/ScreenCaptureDeviceList.h"
#include "VidlaneRimlo/discovery/WirelessScanning.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/globals/Installed.h"
#include "foundation/logging/Journal.h"
#include "foundation/notifications/NotificationCenter.h"
#include "foundation/signals/Subscription.h"
#include "foundation/threading/BackgroundPool.h"
#include "foundation/threading/MainQueue.h"
#include "foundation/threading/WorkInFlight.h"
#include "foundation/time/Clock.h"
#include "platform/PlatformBackends.h"
#include "platform/virtual/VirtualDevices.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {

// The one owner of the process's objects. It makes them in start-up order as members declared in
// that order, so that C++ destroys them in the reverse order; each member says why it stands
// where it does. main() makes the Qt application before it and runs the launch, the reopen channel
// and the shutdown in their order. Main thread.
class AppDelegate {
 public:
  // What the process was started with: the arguments and the variables the launch reads.
  struct Launch {
    // "--launched-as-login-item", the one argument, from the autostart entry.
    bool launchedAsLogInItem = false;
    // XCODE_RUNNING_FOR_PREVIEWS=1: the launch ends after the launch line.
    bool runningForPreviews = false;
    // RIMLO_VIRTUAL_DEVICES and RIMLO_VIRTUAL_USB_DEVICES (empty: none).
    std::string virtualDevices;
    std::string virtualUsbDevices;
    // RIMLO_LIVE_STATISTICS=<seconds> (0: none) and RIMLO_SETTINGS_INSPECTOR=1.
    int liveStatisticsSeconds = 0;
    bool settingsInspector = false;

    // From QApplication::arguments() and the environment.
    static Launch fromProcess();
  };

  // What the process's objects are made with; the process's own by default, tests replace them.
  struct Environment {
    std::filesystem::path settingsFolder = UserDefaults::standardFolder();
    // The system's devices beside the simulated ones; tests have only simulated ones.
    bool systemBackends = true;
    std::unique_ptr<DesktopServices> desktop;
    std::unique_ptr<UpdateFeedSource> updateFeeds;
    std::shared_ptr<AnalyticsTransport> metricsTransport;
    // Every timing of the process objects (steady), and the local date the heartbeat compares.
    Clock* clock = &Clock::system();
    std::function<QDate()> today = [] { return QDate::currentDate(); };
    bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    // Where target-less actions start (the active window).
    ActionRouter::WindowSource activeWindow = [] { return QApplication::activeWindow(); };

    // The process's own: Qt's desktop services, the HTTP feed and the HTTP metrics transport.
    static Environment forProcess();
  };

  // How often the heartbeat looks at the date.
  static constexpr std::chrono::minutes kHeartbeatInterval{1};

  // Makes every process object and runs the steps before the launch finishes: crash reporting
  // first, then the settings observer that re-evaluates the activation policy, and the event filter
  // that does so after the events of the application's windows. A QApplication must exist.
  AppDelegate(Launch launch, Environment environment);
  // Names the application and installs the process's log sinks (once; main() calls it first, so a
  // second launch logs too). Returns the journal.
  static std::shared_ptr<Journal> startLogging();
  // Runs the main loop until the application quits; returns its exit code.
  static int run();

  // Runs shutDown() when main() did not.
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence (once): the launch line, then, unless running for previews, the updater,
  // the bridge, the metrics launch task with its heartbeat, first-time onboarding, the window opener,
  // the status item and the Apple TV scan.
  void applicationDidFinishLaunching();
  // The answer to a second launch, always false (nothing else runs). With visible windows of ours
  // (the status window, pop-ups and the tray's menu do not count) only a debug line; otherwise a
  // window for each available device not taken for an Apple TV whose model is known (its own, else
  // the one its settings name) — a hidden window of the device is shown instead of a second one —
  // or onboarding when no such device is listed.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  // Whether a window of ours counts as visible for reopen.
  static bool hasVisibleWindows();
  // Takes the running instance's socket: each request reopens (after launch).
  void serveReopenRequests(std::unique_ptr<ReopenServer> server);
  // The shutdown, in its order (once): the reopen socket, the status item, the opener, the windows,
  // the discovery, then the pool's last tasks; the sender's worker goes with the members.
  void shutDown();

  // What the menus' commands reach: the support log ("Gather Customer Support Logs..."), the links
  // and support mail, and the update controllers ("Check for updates..." uses the fallback's).
  SupportLogExport& supportLog() { return supportLog_; }
  SupportLinks& supportLinks() { return supportLinks_; }
  UpdaterControllers& updaters() { return updaters_; }
  UserDefaults& settings() { return settings_; }
  ActivationPolicy& activationPolicy() { return activationPolicy_; }
  // The settings window's holder (null after shutdown).
  SettingsWindowController* settingsWindow() const { return settingsWindow_.get(); }
  platform::VirtualDeviceRegistry& simulatedDevices() { return simulatedDevices_; }
  // Made at launch (null before, and when running for previews).
  DeviceWindowOpener* windowOpener() const { return windowOpener_.get(); }
  StatusItem* statusItem() const { return statusItem_.get(); }
  ApplicationCommands* commands() const { return commands_.get(); }
  ExternalDeviceDiscovery* discovery() const { return discovery_.get(); }
  const std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>>& externalDevices() const { return externalDevices_; }
  // The services every device window of the process is made with.
  DeviceWindowServices deviceWindowServices();
  // What an onboarding window's observer watches: the device discovery, the receiver, the USB
  // protection and camera permission of the backends, with the metrics, the pool and the clock of
  // the process. Every part lives until the pool's last tasks have ended at shutdown, so a monitor
  // still ending after its window went finds them. After launch only (the discovery is made there).
  DeviceOnboardingObserver::Environment onboardingEnvironment();
  // What an onboarding window's steps are made with: its flow's `scheduler`, with the chime, the
  // metrics, the links, the desktop, the camera permission, the settings and the receiver of the
  // process, each of which outlives every window.
  StepServices onboardingStepServices(StepScheduler& scheduler);
  // The settings window's Devices pane over the process's device list, settings and desktop; its
  // plus button opens onboarding for a new device with the shared window opener. After launch only.
  std::unique_ptr<DevicesSettingsView> makeDevicesPane();
  // The settings window's panes: General and About, Devices, and Recording (shown with beta on).
  SettingsPaneRegistry settingsPanes();
  // The document scene: File > Open... (openDocumentWithPanel), File > New (newDocument) and the
  // post-recording window's "Edit recording" (openInNewWindow).
  DocumentController& documentController() { return documentController_; }
  // What project documents are made with: the pool for their loads (it outlives every document, as
  // its last tasks end before the members go) and the working copies under the cache folder.
  ProjectDocument::Environment projectDocumentEnvironment() { return {pool_, WorkingCopy::defaultFolder()}; }
  // What recording exports run with: the pool, the system clock and the main queue for progress.
  RecordingExportSession::Environment recordingExportEnvironment() {
    return {pool_, Clock::system(), MainQueue::main(), inFlight_};
  }

 private:
  static platform::BackendChoice backendChoice(bool system, platform::VirtualDeviceRegistry& simulated);
  void startMetricsLaunchTask(bool launchedAsLogInItem);
  void scheduleHeartbeat();
  void heartbeatTick();
  // Onboarding for a device whose model is not known, as the window opener asks.
  void openOnboarding(OnboardingVariant variant, const ExternalDeviceRef& device, DeviceWindowOpener& opener);
  void reopenDevice(const ExternalDeviceRef& device);

  const Launch launch_;
  Clock& clock_;
  const std::function<QDate()> today_;
  const bool trayAvailable_;
  bool launched_ = false;
  bool shutDown_ = false;

  // Logging first (main() made the Qt application, whose loop is the main queue), so that every later step can log; it
  // goes last, after every thread that logs.
  std::shared_ptr<Journal> journal_;
  // The settings store: crash reporting reads its endpoint from it.
  UserDefaults settings_;
  Installed<UserDefaults>::Installation settingsInstallation_{settings_};
  // Crash reporting before anything that can fail, reporting the crashes of earlier runs.
  std::shared_ptr<DiagnosticsClient> diagnostics_;
  // Background work of everything below. Destroyed after all of them (it finishes their queued
  // work and joins its threads), and before logging and crash reporting go.
  BackgroundPool pool_;
  // Recordings being completed and exports under way: quitting lets them end.
  WorkInFlight inFlight_;
  NotificationCenter notificationCenter_;
  Installed<NotificationCenter>::Installation notificationCenterInstallation_{notificationCenter_};
  // Alerts, links and the file manager: everything below that speaks to the user goes through them.
  std::unique_ptr<DesktopServices> desktopServices_;
  // Light or dark, from the desktop portal: the device toolbars take their look from it.
  DesktopAppearance appearance_{true};
  // The onboarding steps' chime, prepared at start so that it sounds at once. Its bus messages come
  // through the main queue; it stops its player when it goes, long before the application.
  FeedbackGenerator feedback_{FeedbackGenerator::successSound()};
  Installed<FeedbackGenerator>::Installation feedbackInstallation_{feedback_};
  // The chime as the onboarding steps play it.
  FeedbackSound stepSound_{feedback_};
  SupportLinks supportLinks_{settings_, Bundle::main(), *desktopServices_};
  // The support log reads the journal and parses it on the pool.
  SupportLogExport supportLog_{journal_, Bundle::main(), pool_, *desktopServices_, supportLinks_};
  // News of newer versions: the feed's downloads come before the updaters that ask for them.
  std::unique_ptr<UpdateFeedSource> updateFeeds_;
  UpdaterControllers updaters_{settings_, {settings_, *desktopServices_, *updateFeeds_, clock_, Bundle::main()}};
  Installed<UpdaterControllers>::Installation updatersInstallation_{updaters_};
  // The simulated devices of RIMLO_VIRTUAL_DEVICES and RIMLO_VIRTUAL_USB_DEVICES, beside the
  // system's backends.
  platform::VirtualDeviceRegistry simulatedDevices_;
  // Every backend, USB screen capture among them: a device's USB stream stops when its capture is
  // released (with the windows, long before this goes), which hands the device back to its normal
  // configuration; libusb's hot-plug thread is joined when the backends go.
  platform::PlatformBackends backends_;
  // The computer's cameras and microphones behind the shared camera and microphone sources.
  RecordDiscoverySourceRegistry recordSources_;
  Installed<RecordDiscoverySourceRegistry>::Installation recordSourcesInstallation_{recordSources_};
  // Serialises every capture connect of the process.
  TokenBucket tokenBucket_;
  Installed<TokenBucket>::Installation tokenBucketInstallation_{tokenBucket_};
  // The bridge: the sender's worker thread reports the mobile devices; the receiver publishes them.
  // The sender stops its worker when it goes, after everything that listens to the receiver.
  AppleMobileDeviceNotificationSender sender_;
  Installed<AppleMobileDeviceNotificationSender>::Installation senderInstallation_{sender_};
  AppleMobileDeviceNotificationReceiver receiver_;
  Installed<AppleMobileDeviceNotificationReceiver>::Installation receiverInstallation_{receiver_};
  std::shared_ptr<MobileDeviceInformation> deviceInformation_;
  // Usage metrics read "Helper Active" from the receiver, so they come after it; their queue runs on
  // the pool and ends with them, before the pool goes.
  SettingsUserRecordIdentity userRecordIdentity_{settings_};
  Metrics metrics_;
  Installed<Metrics>::Installation metricsInstallation_{metrics_};
  // "App Running" again at each change of the local date, looked at every minute (which also
  // catches a night asleep and a new time zone). Main thread.
  ScopedTimer heartbeat_;
  QDate heartbeatDay_;
  // What the kit's captures, records and discovery are made with.
  KitContext kitContext_;
  // Apple TVs on the network and the scan switch over them.
  std::shared_ptr<AirPlayDeviceDiscovery> airPlayDiscovery_;
  Installed<AirPlayDeviceDiscovery>::Installation airPlayInstallation_{*airPlayDiscovery_};
  WirelessScanning wirelessScanning_;
  AirPlayAppleTVRecords appleTVs_;
  // The simulated screens and the USB screens of the backends (real and simulated).
  ScreenCaptureDeviceList screens_;
  // The device list. Destroyed after the windows, which hold its records and their captures.
  std::shared_ptr<ExternalDeviceDiscovery> discovery_;
  std::optional<Installed<ExternalDeviceDiscovery>::Installation> discoveryInstallation_;
  // The discovery's current list, as reopen, the status menu and onboarding read it.
  std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> externalDevices_;
  Subscription appleTVScan_;
  // The responder chain of every menu and toolbar: target-less actions go to the active window and
  // the responders it names. Made before any menu holder and window, which hold it, and gone after them.
  ActionRouter actionRouter_;
  // Where "terminate:" ends up, at the end of the router's chain.
  ApplicationResponder applicationResponder_;
  // Whether the application counts as showing an ordinary window; every window-opening step
  // brackets itself with it, so it comes before the windows.
  ActivationPolicy activationPolicy_{settings_};
  // `settingsWindow`: made at launch, its window built on first use. Its panes use the settings, the
  // updaters, the links, the login item and the pool above (its login-item watcher reads on the
  // pool); it goes at shutdown before the pool ends its last tasks.
  std::unique_ptr<SettingsWindowController> settingsWindow_;
  // The project documents' editor windows. Their players draw on the pool and export through it,
  // so they come after it; the controller closes the windows still open when it goes, before the
  // device windows' objects and the pool do.
  QtSaveDialog saveDialog_;
  EditorServices editorServices_{metrics_, *desktopServices_, {settings_}, saveDialog_, recordingExportEnvironment(),
                                 clock_};
  DocumentController documentController_{editorServices_, projectDocumentEnvironment()};
  // What the device windows record with: raw movies in the cache folder, their documents on the
  // pool, the post-recording window's export like the editor's and its "Edit recording" through the
  // document controller, so it comes after them and before the windows.
  RecordingServices recordingServices_{
      .makeDocument =
          [this](const std::filesystem::path& movie) {
            return ProjectDocument::fromRecording(movie, projectDocumentEnvironment());
          },
      .window = {metrics_,
                 {settings_},
                 recordingExportEnvironment(),
                 clock_,
                 [this](ProjectDocument document) { documentController_.openInNewWindow(std::move(document)); },
                 EditorServices::standardComposition},
      .inFlight = inFlight_,
  };
  // Re-evaluates the policy once per turn of the loop after events of the application's windows
  // and after every change of the settings; it also offers new windows the commands' shortcuts.
  std::unique_ptr<ActivationPolicyUpdates> policyUpdates_;
  Subscription settingsChanges_;
  // The application's menus and their shortcuts: made at launch, before the windows that carry them.
  std::unique_ptr<ApplicationCommands> commands_;
  // RIMLO_LIVE_STATISTICS=<seconds>: each opened window's frame counts that often (for the live
  // view's whole-program benchmark). Before the windows, which it only watches.
  std::unique_ptr<LiveViewStatistics> liveStatistics_;
  // The opener's main-queue side: it makes the device windows and deletes every one still alive
  // when it goes (the windows release the captures, which stop their sessions), after the opener.
  std::unique_ptr<DeviceWindowOpening> windowOpening_;
  // Opens device windows by itself as devices become available. Made at launch once the discovery
  // exists (it follows its stream); destroyed first, so that no pass reaches the windows' side after.
  std::unique_ptr<DeviceWindowOpener> windowOpener_;
  std::optional<Installed<DeviceWindowOpener>::Installation> windowOpenerInstallation_;
  // The status item's menu over the shared device list, and the item (a tray icon, or the status
  // window without a tray). Made at the end of launch; gone before the opener and the windows, which
  // their commands reach.
  std::unique_ptr<StatusMenu> statusMenu_;
  std::optional<Installed<StatusMenu>::Installation> statusMenuInstallation_;
  std::unique_ptr<StatusItem> statusItem_;
  // The stored-settings inspector, only with RIMLO_SETTINGS_INSPECTOR=1. It uses the settings store
  // alone, so it may go at any time before the store.
  std::unique_ptr<QWidget> settingsInspector_;
  // A second launch's requests; closed first at shutdown, so none arrives into a half-stopped process.
  std::unique_ptr<ReopenServer> reopenServer_;
};

}  // namespace rimlo
