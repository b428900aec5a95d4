#pragma once
#include <QApplication>
#include <QTimer>
#include <memory>
#include <optional>

#include "Rimlo/bridge/AppleMobileDeviceNotificationSender.h"
#include "Rimlo/interface/DesktopAppearance.h"
#include "Rimlo/interface/FeedbackGenerator.h"
#include "Rimlo/liveview/LiveDeviceWindows.h"
#include "Rimlo/menus/ActionRouter.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/metrics/UserRecordIdentity.h"
#include "Rimlo/onboarding/DeviceOnboardingObserver.h"
#include "Rimlo/onboarding/steps/StepServices.h"
#include "Rimlo/projects/DocumentController.h"
#include "Rimlo/projects/ProjectDocument.h"
#include "Rimlo/projects/RecordingExportSession.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/shell/QtDesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/support/SupportLogExport.h"
#include "Rimlo/updates/HttpUpdateFeedSource.h"
#include "Rimlo/updates/UpdaterController.h"
#include "VidlaneRimlo/KitContext.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "VidlaneRimlo/capture/TokenBucket.h"
#include "VidlaneRimlo/discovery/AirPlayAppleTVRecords.h"
#include "VidlaneRimlo/discovery/AirPlayDeviceDiscovery.h"
#include "VidlaneRimlo/discovery/ExternalDeviceDiscovery.h"
#include "VidlaneRimlo/discovery/MobileDeviceInformation.h"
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
#include "platform/PlatformBackends.h"
#include "platform/virtual/VirtualDevices.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {

// The one owner of the process's objects. It makes them in start-up order as members declared in
// that order, so that C++ destroys them in the reverse order; each member says why it stands
// where it does. main() only hands over to it. Main thread.
class AppDelegate {
 public:
  // Makes every process object (nothing runs yet).
  AppDelegate(int& argc, char** argv);
  // Stops the windows first, lets the pool's last tasks end, then the members go in reverse order.
  ~AppDelegate();
  // Finishes the launch and runs the main loop until the application quits; returns its exit code.
  int run();

  // What the menus' commands reach: the support log ("Gather Customer Support Logs..."), the links
  // and support mail, and the update controllers ("Check for updates..." uses the fallback's).
  SupportLogExport& supportLog() { return supportLog_; }
  SupportLinks& supportLinks() { return supportLinks_; }
  UpdaterControllers& updaters() { return updaters_; }
  // What an onboarding window's observer watches: the device discovery, the receiver, the USB
  // protection and camera permission of the backends, with the metrics, the pool and the clock of
  // the process. Every part lives until the pool's last tasks have ended at shutdown, so a monitor
  // still ending after its window went finds them. After launch only (the discovery is made there).
  DeviceOnboardingObserver::Environment onboardingEnvironment();
  // What an onboarding window's steps are made with: its flow's `scheduler`, with the chime, the
  // metrics, the links, the desktop, the camera permission, the settings and the receiver of the
  // process, each of which outlives every window.
  StepServices onboardingStepServices(StepScheduler& scheduler);
  // The document scene: File > Open... (openDocumentWithPanel), File > New (newDocument) and the
  // post-recording window's "Edit recording" (openInNewWindow).
  DocumentController& documentController() { return documentController_; }
  // What project documents are made with: the pool for their loads (it outlives every document, as
  // its last tasks end before the members go) and the working copies under the cache folder.
  ProjectDocument::Environment projectDocumentEnvironment() { return {pool_, WorkingCopy::defaultFolder()}; }
  // What recording exports run with: the pool, the system clock and the main queue for progress.
  RecordingExportSession::Environment recordingExportEnvironment() {
    return {pool_, Clock::system(), MainQueue::main()};
  }

 private:
  static platform::BackendChoice backendChoice(platform::VirtualDeviceRegistry& simulated);
  void applicationDidFinishLaunching();
  void startMetricsLaunchTask(bool launchedAsLogInItem);
  void scheduleHeartbeat();

  // The main queue is Qt's event loop: everything below may post to it.
  QApplication application_;
  // Logging next, so that every later step can log; it goes last, after every thread that logs.
  std::shared_ptr<Journal> journal_;
  // The settings store: crash reporting reads its endpoint from it.
  UserDefaults settings_;
  Installed<UserDefaults>::Installation settingsInstallation_{settings_};
  // Crash reporting before anything that can fail, reporting the crashes of earlier runs.
  std::shared_ptr<DiagnosticsClient> diagnostics_;
  // Background work of everything below. Destroyed after all of them (it finishes their queued
  // work and joins its threads), and before logging and crash reporting go.
  BackgroundPool pool_;
  NotificationCenter notificationCenter_;
  Installed<NotificationCenter>::Installation notificationCenterInstallation_{notificationCenter_};
  // Alerts, links and the file manager: everything below that speaks to the user goes through them.
  QtDesktopServices desktopServices_;
  // Light or dark, from the desktop portal: the device toolbars take their look from it.
  DesktopAppearance appearance_{true};
  // The onboarding steps' chime, prepared at start so that it sounds at once. Its bus messages come
  // through the main queue; it stops its player when it goes, long before the application.
  FeedbackGenerator feedback_{FeedbackGenerator::successSound()};
  Installed<FeedbackGenerator>::Installation feedbackInstallation_{feedback_};
  // The chime as the onboarding steps play it.
  FeedbackSound stepSound_{feedback_};
  SupportLinks supportLinks_{settings_, Bundle::main(), desktopServices_};
  // The support log reads the journal and parses it on the pool.
  SupportLogExport supportLog_{journal_, Bundle::main(), pool_, desktopServices_, supportLinks_};
  // News of newer versions: the feed's downloads come before the updaters that ask for them.
  HttpUpdateFeedSource updateFeeds_;
  UpdaterControllers updaters_{settings_, {settings_, desktopServices_, updateFeeds_, Clock::system(), Bundle::main()}};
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
  // "App Running" again at each change of the calendar day.
  QTimer heartbeat_;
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
  Subscription appleTVScan_;
  // The responder chain of every menu and toolbar: target-less actions go to the active window and
  // the responders it names. Made before any menu holder and window, which hold it, and gone after them.
  ActionRouter actionRouter_;
  // Whether the application counts as showing an ordinary window; every window-opening step
  // brackets itself with it, so it comes before the windows.
  ActivationPolicy activationPolicy_{settings_};
  // The project documents' editor windows. Their players draw on the pool and export through it,
  // so they come after it; the controller closes the windows still open when it goes, before the
  // device windows' objects and the pool do.
  QtSaveDialog saveDialog_;
  EditorServices editorServices_{
      metrics_, desktopServices_, {settings_}, saveDialog_, recordingExportEnvironment(), Clock::system()};
  DocumentController documentController_{editorServices_, projectDocumentEnvironment()};
  // A device window per available device, and their duplicates. Destroyed first: the windows
  // release the captures, which stop their sessions.
  std::unique_ptr<LiveDeviceWindows> liveWindows_;
  // The stored-settings inspector, only with RIMLO_SETTINGS_INSPECTOR=1. It uses the settings store
  // alone, so it may go at any time before the store.
  std::unique_ptr<QWidget> settingsInspector_;
};

}  // namespace rimlo
