#include "Rimlo/shell/AppDelegate.h"

#include "Rimlo/shell/SettingsWindow.h"

#include <QDateTime>
#include <QMenu>
#include <QSysInfo>
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "Rimlo/diagnostics/DiagnosticsSetup.h"
#include "Rimlo/metrics/HttpAnalyticsTransport.h"
#include "Rimlo/onboarding/OnboardingWindow.h"
#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/inspector/SettingsInspectorWindow.h"
#include "Rimlo/shell/QtDesktopServices.h"
#include "Rimlo/updates/HttpUpdateFeedSource.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "VidlaneRimlo/bridge/VirtualDevicesFromEnvironment.h"
#include "VidlaneRimlo/discovery/MacDeviceFamily.h"
#include "VidlaneRimlo/discovery/RecordDiscoverySource.h"
#include "foundation/errors/LocalizedError.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logger.h"
#include "foundation/time/Clock.h"
#include "rimlo/BuildConfig.h"

namespace rimlo {
namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/AppDelegate");
  return instance;
}

// How long quitting waits for recordings still being completed and exported; an hour of
// recording exports in a few minutes.
constexpr auto kRecordingsShutdownLimit = std::chrono::minutes(10);

std::size_t poolThreads() {
  return std::max(4u, std::thread::hardware_concurrency());
}

}  // namespace

std::shared_ptr<Journal> AppDelegate::startLogging() {
  QApplication::setApplicationName(build::kAppName);
  QApplication::setApplicationVersion(build::kVersion);
  return setUpProcessLogging();
}

AppDelegate::Launch AppDelegate::Launch::fromProcess() {
  Launch launch;
  launch.launchedAsLogInItem = QApplication::arguments().contains("--launched-as-login-item");
  launch.runningForPreviews = qEnvironmentVariable("XCODE_RUNNING_FOR_PREVIEWS") == "1";
  launch.virtualDevices = qEnvironmentVariable("RIMLO_VIRTUAL_DEVICES").toStdString();
  launch.virtualUsbDevices = qEnvironmentVariable("RIMLO_VIRTUAL_USB_DEVICES").toStdString();
  launch.liveStatisticsSeconds = std::max(0, qEnvironmentVariableIntValue("RIMLO_LIVE_STATISTICS"));
  launch.settingsInspector = qEnvironmentVariable("RIMLO_SETTINGS_INSPECTOR") == "1";
  return launch;
}

AppDelegate::Environment AppDelegate::Environment::forProcess() {
  Environment environment;
  environment.desktop = std::make_unique<QtDesktopServices>();
  environment.updateFeeds = std::make_unique<HttpUpdateFeedSource>();
  environment.metricsTransport = HttpAnalyticsTransport::make();
  return environment;
}

platform::BackendChoice AppDelegate::backendChoice(bool system, platform::VirtualDeviceRegistry& simulated) {
  // The simulated devices join the system's, and stay empty unless RIMLO_VIRTUAL_DEVICES asks.
  return platform::BackendChoice{system, &simulated};
}

AppDelegate::AppDelegate(Launch launch, Environment environment)
    : launch_(std::move(launch)),
      clock_(*environment.clock),
      today_(std::move(environment.today)),
      trayAvailable_(environment.trayAvailable),
      journal_(startLogging()),
      settings_(environment.settingsFolder),
      diagnostics_(DiagnosticsSetup::start(settings_, journal_->folder())),
      pool_(poolThreads(), 256),
      desktopServices_(std::move(environment.desktop)),
      updateFeeds_(std::move(environment.updateFeeds)),
      backends_(backendChoice(environment.systemBackends, simulatedDevices_), pool_),
      recordSources_(RecordDiscovery(backends_.mediaDeviceMonitors(), mac::macModelIdentifier())),
      sender_(backends_.makeMobileDeviceService()),
      deviceInformation_(std::make_shared<MobileDeviceInformation>(receiver_)),
      metrics_({settings_, pool_, clock_, receiver_, userRecordIdentity_, std::move(environment.metricsTransport)},
               mac::macModelIdentifier()),
      kitContext_{clock_, pool_, tokenBucket_, backends_.captureDevices(), settings_, deviceInformation_},
      airPlayDiscovery_(AirPlayDeviceDiscovery::make(pool_, backends_.serviceBrowsers())),
      wirelessScanning_(*airPlayDiscovery_,
                        [this](bool allowed) { return backends_.setWirelessCaptureDevicesAllowed(allowed); }),
      appleTVs_(*airPlayDiscovery_),
      screens_(&simulatedDevices_, &backends_.usbScreens()),
      actionRouter_(std::move(environment.activeWindow)) {
  // Crash reporting started first, with the members above; nothing exchanges methods here (the open
  // panel's gate is beginOpenPanel). Every change of the settings, and the events of the windows,
  // re-evaluate the activation policy once per turn of the loop.
  actionRouter_.setApplicationResponder(&applicationResponder_);
  applicationResponder_.setDocumentController(&documentController_);
  policyUpdates_ = std::make_unique<ActivationPolicyUpdates>(
      [this] {
        activationPolicy_.updateActivationPolicy();
        if (commands_) commands_->windowsChanged();
      },
      [this](QWidget* window) {
        if (commands_) commands_->install(window);
      });
  settingsChanges_ = settings_.onChange([this](const std::string&) { policyUpdates_->schedule(); });
}

AppDelegate::~AppDelegate() {
  shutDown();
}

void AppDelegate::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  applicationResponder_.setDocumentController(nullptr);
  // No second launch reaches a process that is stopping.
  reopenServer_.reset();
  // The status item and its menu reach the opener and the windows.
  statusItem_.reset();
  statusMenuInstallation_.reset();
  statusMenu_.reset();
  // Hands its pause token back while the opener is still here.
  OnboardingWindow::close();
  // Its login-item watcher stops with it, before the pool's last tasks.
  registerSettingsWindow({});
  settingsWindow_.reset();
  // The opener first, so that no pass reaches the windows' side after; then the windows, which hold
  // the captures: releasing them stops every session.
  windowOpenerInstallation_.reset();
  windowOpener_.reset();
  windowOpening_.reset();
  commands_.reset();
  // The discovery's scan and its list go once no window holds their records.
  appleTVScan_.reset();
  externalDevices_.reset();
  discoveryInstallation_.reset();
  discovery_.reset();
  // A stopped capture's last work may still run on the pool, holding it; it ends while everything
  // it can touch (token bucket, capture devices, simulated devices) is still here. The sender's
  // worker thread is joined when the members go, after everything that listens to the receiver.
  // A capture's reconnect may wait for a publication that passes through the main queue, so the
  // main queue keeps running while the pool ends its work.
  // A recording being completed or exported (its window gone with the others) ends first: it may
  // take a while, and its movie would be lost.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(10);
  const auto recordingsDeadline = start + kRecordingsShutdownLimit;
  if (inFlight_.count() > 0)
    logger().log("Waiting for %d recordings and exports to end before quitting", inFlight_.count());
  bool idle = false;
  while (true) {
    const bool recordings = inFlight_.count() > 0;
    idle = pool_.waitUntilIdle(std::chrono::milliseconds(20));
    if (idle && !recordings) break;
    if (std::chrono::steady_clock::now() >= (recordings ? recordingsDeadline : deadline)) break;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  }
  if (inFlight_.count() > 0)
    logger().error("%d recordings or exports did not end in time at shutdown", inFlight_.count());
  if (!idle) logger().error("Background work did not end in time at shutdown");
}

int AppDelegate::run() {
  QApplication::setQuitOnLastWindowClosed(false);
  const int code = QApplication::exec();
  logger().notice("%{public}s is quitting", build::kAppName);
  return code;
}

DeviceWindowServices AppDelegate::deviceWindowServices() {
  DeviceWindowServices services{
      settings_,   metrics_, *desktopServices_, supportLinks_, activationPolicy_, backends_.systemVolume(),
      appearance_, clock_,   recordingServices_};
  services.applicationMenus = [this](QMenu& menu) {
    // With a global menu the device window carries the bar itself.
    if (commands_ && !commands_->hasGlobalMenu()) commands_->appendTo(menu);
  };
  return services;
}

void AppDelegate::applicationDidFinishLaunching() {
  if (launched_) return;
  launched_ = true;
  const auto model = mac::macModelIdentifier();
  logger().log("%{public}s did finish launching on a %{public}s with %{public}s", Bundle::main().nameAndVersion(),
               model.value_or("unknown device"), QSysInfo::prettyProductName().toStdString());
  // The uncaught-exception handler is crash reporting's, installed with it.
  if (launch_.runningForPreviews) return;

  logger().info("Starting software updater");
  updaters_.updaterController().startUpdater();
  logger().notice("Started software updater");

  // The sender first: the receiver's update request at the end of its start is answered at once.
  logger().info("Starting AppleMobileDeviceNotfication sender and receiver");
  sender_.start(notificationCenter_);
  receiver_.start(notificationCenter_);
  logger().log("Started AppleMobileDeviceNotfication sender and receiver");

  // Raw movies left by a recording that never stopped (the program ended first).
  rawrecordings::removeStale(recordingServices_.rawRecordingsFolder, std::filesystem::file_time_type::clock::now());

  // An XDG autostart entry starts the program with its one argument.
  startMetricsLaunchTask(launch_.launchedAsLogInItem);

  // Before the menus, whose "Settings..." it brings to life. Its panes are made when it is first
  // shown, which only the running loop can ask for: the Devices pane finds the device list made below.
  settingsWindow_ = std::make_unique<SettingsWindowController>(
      SettingsServices{settings_, updaters_, &updaters_.updaterController().updater(), supportLinks_,
                       backends_.loginItem(), clock_, pool_, MainQueue::main(), Bundle::main()},
      settingsPanes(), activationPolicy_);
  // "Settings..." in the application and status menus come alive with it.
  registerSettingsWindow([this] {
    if (settingsWindow_) settingsWindow_->showSettingsWindow();
  });

  // The menus before any window, which carry them; building them makes the fallback updater.
  commands_ = std::make_unique<ApplicationCommands>(actionRouter_, settings_, updaters_, supportLog_,
                                                    ApplicationCommands::desktopExportsGlobalMenu());

  // The devices RIMLO_VIRTUAL_DEVICES asks for, beside any real one, before the opener follows the
  // list; those of RIMLO_VIRTUAL_USB_DEVICES stream their screens over simulated USB.
  if (!launch_.virtualDevices.empty()) addVirtualDevices(simulatedDevices_, launch_.virtualDevices);
  if (!launch_.virtualUsbDevices.empty()) {
    addVirtualDevices(simulatedDevices_, launch_.virtualUsbDevices, VirtualScreenPath::usb);
  }

  ExternalDeviceDiscovery::Environment environment;
  environment.receiver = &receiver_;
  environment.captureDevices = &screens_;
  environment.appleTVs = &appleTVs_;
  environment.wirelessScanning = &wirelessScanning_;
  discovery_ = ExternalDeviceDiscovery::make(kitContext_, environment);
  discoveryInstallation_.emplace(*discovery_);
  externalDevices_ = RecordDiscoverySource<ExternalDeviceRef>::make(discovery_->devicesStream());

  if (launch_.liveStatisticsSeconds > 0) {
    liveStatistics_ = std::make_unique<LiveViewStatistics>(std::chrono::seconds(launch_.liveStatisticsSeconds));
  }
  windowOpening_ = std::make_unique<DeviceWindowOpening>(
      deviceWindowServices(),
      [this](const ExternalDeviceRef& device, DeviceWindowOpener& opener) {
        openOnboarding(OnboardingVariant::connectDevice, device, opener);
      },
      [this](DeviceWindow* window) {
        if (liveStatistics_) liveStatistics_->watch(window);
      });
  windowOpener_ = std::make_unique<DeviceWindowOpener>(
      DeviceWindowOpener::Environment{settings_, pool_, MainQueue::main(), clock_,
                                      [] { return std::chrono::system_clock::now(); }, *windowOpening_},
      discovery_->devicesStream());
  windowOpenerInstallation_.emplace(*windowOpener_);
  // Onboarding pauses the opener before it starts, so nothing opens behind it.
  logger().info("Checking if first time onboarding should be presented.");
  if (settings_keys::didCompleteOnboarding().read(settings_)) {
    logger().log("First time onboarding is already completed, no need to open it.");
  } else {
    logger().log("Opening first time onboarding, has not been completed yet.");
    openOnboarding(OnboardingVariant::firstTimeOnboarding, nullptr, *windowOpener_);
  }
  windowOpener_->start();

  logger().info("Setting up status bar menu");
  statusMenu_ = std::make_unique<StatusMenu>(actionRouter_, externalDevices_, deviceWindowServices());
  statusMenuInstallation_.emplace(*statusMenu_);
  QObject::connect(statusMenu_.get(), &StatusMenu::onboardingRequested,
                   [this](OnboardingVariant variant, const ExternalDeviceRef& device) {
                     openOnboarding(variant, device, DeviceWindowOpener::shared());
                   });
  statusItem_ = std::make_unique<StatusItem>(*statusMenu_, trayAvailable_);
  statusItem_->present();
  logger().log("Status bar menu is setup");

  // The Apple TV scan runs while the setting is on.
  if (SettingsKeys{}.scanForAppleTV.read(settings_)) {
    logger().info("Scan for Apple TV enabled, starting scan");
  }
  appleTVScan_ = wirelessScanning_.follow(settings_, SettingsKeys{}.scanForAppleTV);

  // A developer's and support's tool: its "Reset All" wipes onboarding and the export folder too.
  if (launch_.settingsInspector) {
    settingsInspector_ = makeSettingsInspectorWindow(settings_);
    settingsInspector_->show();
  }
}

bool AppDelegate::hasVisibleWindows() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    const Qt::WindowType kind = widget->windowType();
    // The tray's menu and other pop-ups come and go with a click; the status window stands in for
    // the tray icon and is no window the user opened.
    if (kind == Qt::Popup || kind == Qt::ToolTip || kind == Qt::Drawer) continue;
    if (dynamic_cast<StatusWindow*>(widget) != nullptr) continue;
    return true;
  }
  return false;
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (hasVisibleWindows) {
    logger().debug("Skipping application reopen, already visible windows.");
    return false;
  }
  logger().info("Handling application reopen.");
  std::vector<ExternalDeviceRef> kept;
  if (externalDevices_) {
    for (const auto& device : externalDevices_->current()) {
      if (device->availability() != DeviceAvailability::available) continue;
      const auto model = device->model();
      if (model && model->family() == DeviceFamily::appleTV) continue;
      if (device->missingModelLooksLikeAppleTV().value_or(false)) continue;
      kept.push_back(device);
    }
  }
  if (kept.empty()) {
    logger().info("Presenting onboarding, because of application reopen.");
    if (windowOpener_) openOnboarding(OnboardingVariant::connectNewDevice, nullptr, *windowOpener_);
    logger().log("Presented onboarding, because of application reopen.");
  } else {
    for (const auto& device : kept) reopenDevice(device);
  }
  if (statusItem_) statusItem_->present();
  logger().log("Handled application reopen.");
  return false;
}

void AppDelegate::reopenDevice(const ExternalDeviceRef& device) {
  logger().info("Opening window for device %{public}s, because of application reopen.", device->id());
  std::optional<DeviceModel> model = device->model();
  if (!model) model = storedDeviceModel(device->id(), settings_);
  if (!model) {
    logger().log("No model known for device %{public}s, skipping opening.", device->id());
    return;
  }
  // A window that hid itself when its device went shares the autosave name and the per-window
  // settings a second index-1 window would take: it is shown again instead.
  DeviceWindow* hidden = nullptr;
  for (DeviceWindow* window : applicationDeviceWindows()) {
    if (window->externalDevice()->id() == device->id() && window->duplicateIndex() == 1) {
      hidden = window;
      break;
    }
  }
  activationPolicy_.openWindow([&]() -> QWidget* {
    DeviceWindow* window = hidden != nullptr ? hidden : new DeviceWindow(device, *model, 1, deviceWindowServices());
    window->show();
    return window;
  });
  logger().log("Opened window for device %{public}s, because of application reopen.", device->id());
}

void AppDelegate::serveReopenRequests(std::unique_ptr<ReopenServer> server) {
  reopenServer_ = std::move(server);
  QObject::connect(reopenServer_.get(), &ReopenServer::reopenRequested, [this](const QString& token) {
    // The desktop lets the window that asks with the launch's token come forward.
    if (!token.isEmpty()) {
      qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
      qputenv("DESKTOP_STARTUP_ID", token.toLatin1());
    }
    applicationShouldHandleReopen(hasVisibleWindows());
  });
}

void AppDelegate::openOnboarding(OnboardingVariant variant, const ExternalDeviceRef& device,
                                 DeviceWindowOpener& opener) {
  OnboardingWindow::open({[this] { return DeviceOnboardingObserver::make(onboardingEnvironment()); },
                          [this](StepScheduler& scheduler) { return onboardingStepServices(scheduler); }, metrics_,
                          settings_, activationPolicy_, backends_.loginItem(), Clock::system(), MainQueue::main()},
                         variant, device, opener);
}

SettingsPaneRegistry AppDelegate::settingsPanes() {
  SettingsPaneRegistry panes = SettingsPaneRegistry::standard();
  // Made when the settings window is, after launch: the Devices pane's plus reaches the opener.
  panes.registerPane(kDevicesPaneIdentifier,
                     [this](const SettingsServices&) -> QWidget* { return makeDevicesPane().release(); });
  panes.registerPane(kRecordingSettingsPaneIdentifier, [this](const SettingsServices&) -> QWidget* {
    return makeRecordingSettingsPane({RecordingDirectory::Environment{settings_}, *desktopServices_}).release();
  });
  return panes;
}

std::unique_ptr<DevicesSettingsView> AppDelegate::makeDevicesPane() {
  auto pane = makeDevicesSettingsPane({externalDevices_, settings_, *desktopServices_});
  QObject::connect(pane.get(), &DevicesSettingsView::connectDeviceRequested, pane.get(), [this] {
    openOnboarding(OnboardingVariant::connectNewDevice, nullptr, DeviceWindowOpener::shared());
  });
  return pane;
}

DeviceOnboardingObserver::Environment AppDelegate::onboardingEnvironment() {
  return {*discovery_,     receiver_, backends_.usbAuthorization(), backends_.cameraAccess(), metrics_, pool_,
          Clock::system(), {}};
}

StepServices AppDelegate::onboardingStepServices(StepScheduler& scheduler) {
  return {scheduler, stepSound_, metrics_, supportLinks_, *desktopServices_, backends_.cameraAccess(),
          settings_, receiver_};
}

void AppDelegate::startMetricsLaunchTask(bool launchedAsLogInItem) {
  try {
    metrics_.identifyWithUserRecordID("iCloud.com.kestova.shared");
  } catch (const std::exception& error) {
    const auto* localized = dynamic_cast<const LocalizedError*>(&error);
    logger().error("Failed to identifyWithUserRecordID: %{public}s",
                   localized != nullptr ? localized->debugDescription() : std::string(error.what()));
    Diagnostics::captureError(error);
  }
  metrics_.track(Event::appRunning,
                 {{Event::Property::initiatedBy, launchedAsLogInItem ? "launchedAsLogInItem" : "manualLaunch"}});
  heartbeatDay_ = today_();
  scheduleHeartbeat();
}

void AppDelegate::scheduleHeartbeat() {
  heartbeat_ = ScopedTimer(clock_.scheduleAfter(kHeartbeatInterval, MainQueue::main(), [this] { heartbeatTick(); }));
}

void AppDelegate::heartbeatTick() {
  // Comparing dates rather than waiting for midnight also counts a night asleep and a new time zone.
  const QDate day = today_();
  if (day != heartbeatDay_) {
    heartbeatDay_ = day;
    metrics_.track(Event::appRunning, {{Event::Property::initiatedBy, "heartbeat"}});
  }
  scheduleHeartbeat();
}

}  // namespace rimlo
