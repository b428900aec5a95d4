#include "Rimlo/shell/AppDelegate.h"

#include <QDateTime>
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "Rimlo/diagnostics/DiagnosticsSetup.h"
#include "Rimlo/metrics/HttpAnalyticsTransport.h"
#include "Rimlo/onboarding/OnboardingWindow.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/inspector/SettingsInspectorWindow.h"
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

std::size_t poolThreads() {
  return std::max(4u, std::thread::hardware_concurrency());
}

std::shared_ptr<Journal> startLogging() {
  QApplication::setApplicationName(build::kAppName);
  QApplication::setApplicationVersion(build::kVersion);
  return setUpProcessLogging();
}

}  // namespace

platform::BackendChoice AppDelegate::backendChoice(platform::VirtualDeviceRegistry& simulated) {
  // The system's devices always; the simulated ones join them, and stay empty unless
  // RIMLO_VIRTUAL_DEVICES asks for some.
  return platform::BackendChoice{true, &simulated};
}

AppDelegate::AppDelegate(int& argc, char** argv)
    : application_(argc, argv),
      journal_(startLogging()),
      settings_(UserDefaults::standardFolder()),
      diagnostics_(DiagnosticsSetup::start(settings_, journal_->folder())),
      pool_(poolThreads(), 256),
      backends_(backendChoice(simulatedDevices_), pool_),
      recordSources_(RecordDiscovery(backends_.mediaDeviceMonitors(), mac::macModelIdentifier())),
      sender_(backends_.makeMobileDeviceService()),
      deviceInformation_(std::make_shared<MobileDeviceInformation>(receiver_)),
      metrics_({settings_, pool_, Clock::system(), receiver_, userRecordIdentity_, HttpAnalyticsTransport::make()},
               mac::macModelIdentifier()),
      kitContext_{Clock::system(), pool_, tokenBucket_, backends_.captureDevices(), settings_, deviceInformation_},
      airPlayDiscovery_(AirPlayDeviceDiscovery::make(pool_, backends_.serviceBrowsers())),
      wirelessScanning_(*airPlayDiscovery_,
                        [this](bool allowed) { return backends_.setWirelessCaptureDevicesAllowed(allowed); }),
      appleTVs_(*airPlayDiscovery_),
      screens_(&simulatedDevices_, &backends_.usbScreens()) {}

AppDelegate::~AppDelegate() {
  // The windows hold the captures: releasing them stops every session.
  statusItem_.reset();
  statusMenuInstallation_.reset();
  statusMenu_.reset();
  // Hands its pause token back while the opener is still here.
  OnboardingWindow::close();
  windowOpenerInstallation_.reset();
  windowOpener_.reset();
  windowOpening_.reset();
  appleTVScan_.reset();
  // A stopped capture's last work may still run on the pool, holding it; it ends while everything
  // it can touch (token bucket, capture devices, simulated devices) is still here.
  if (!pool_.waitUntilIdle()) logger().error("Background work did not end in time at shutdown");
}

int AppDelegate::run() {
  applicationDidFinishLaunching();
  QApplication::setQuitOnLastWindowClosed(false);
  const int code = QApplication::exec();
  logger().notice("%{public}s is quitting", build::kAppName);
  return code;
}

void AppDelegate::applicationDidFinishLaunching() {
  logger().notice("%{public}s %{public}s started", build::kAppName, build::kVersion);

  // The process's updater, the one that checks by itself; the settings panes use it.
  logger().info("Starting software updater");
  updaters_.updaterController().startUpdater();
  logger().notice("Started software updater");

  // The sender first: the receiver's update request at the end of its start is answered at once.
  sender_.start(notificationCenter_);
  receiver_.start(notificationCenter_);

  // The login item (an XDG autostart entry) starts the program with this argument.
  startMetricsLaunchTask(QApplication::arguments().contains("--launched-as-login-item"));

  // The devices RIMLO_VIRTUAL_DEVICES asks for, beside any real one; those of
  // RIMLO_VIRTUAL_USB_DEVICES stream their screens over simulated USB, as a real device does.
  if (const char* requested = std::getenv("RIMLO_VIRTUAL_DEVICES"); requested != nullptr && *requested != '\0') {
    addVirtualDevices(simulatedDevices_, requested);
  }
  if (const char* requested = std::getenv("RIMLO_VIRTUAL_USB_DEVICES"); requested != nullptr && *requested != '\0') {
    addVirtualDevices(simulatedDevices_, requested, VirtualScreenPath::usb);
  }

  ExternalDeviceDiscovery::Environment environment;
  environment.receiver = &receiver_;
  environment.captureDevices = &screens_;
  environment.appleTVs = &appleTVs_;
  environment.wirelessScanning = &wirelessScanning_;
  discovery_ = ExternalDeviceDiscovery::make(kitContext_, environment);
  discoveryInstallation_.emplace(*discovery_);
  // The Apple TV scan runs while the setting is on.
  appleTVScan_ = wirelessScanning_.follow(settings_, SettingsKeys{}.scanForAppleTV);

  if (const char* seconds = std::getenv("RIMLO_LIVE_STATISTICS"); seconds != nullptr) {
    if (const int value = std::atoi(seconds); value > 0) {
      liveStatistics_ = std::make_unique<LiveViewStatistics>(std::chrono::seconds(value));
    }
  }
  windowOpening_ = std::make_unique<DeviceWindowOpening>(
      DeviceWindowServices{settings_, metrics_, desktopServices_, supportLinks_, activationPolicy_,
                           backends_.systemVolume(), appearance_, Clock::system()},
      [this](const ExternalDeviceRef& device, DeviceWindowOpener& opener) {
        openOnboarding(OnboardingVariant::connectDevice, device, opener);
      },
      [this](DeviceWindow* window) {
        if (liveStatistics_) liveStatistics_->watch(window);
      });
  windowOpener_ = std::make_unique<DeviceWindowOpener>(
      DeviceWindowOpener::Environment{settings_, pool_, MainQueue::main(), Clock::system(),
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

  actionRouter_.setApplicationResponder(&applicationResponder_);
  statusMenu_ = std::make_unique<StatusMenu>(
      actionRouter_, externalDevicesShared(),
      DeviceWindowServices{settings_, metrics_, desktopServices_, supportLinks_, activationPolicy_,
                           backends_.systemVolume(), appearance_, Clock::system()});
  statusMenuInstallation_.emplace(*statusMenu_);
  QObject::connect(statusMenu_.get(), &StatusMenu::onboardingRequested,
                   [this](OnboardingVariant variant, const ExternalDeviceRef& device) {
                     openOnboarding(variant, device, DeviceWindowOpener::shared());
                   });
  statusItem_ = std::make_unique<StatusItem>(*statusMenu_);
  statusItem_->present();

  // A developer's and support's tool: its "Reset All" wipes onboarding and the export folder too.
  if (const char* inspector = std::getenv("RIMLO_SETTINGS_INSPECTOR");
      inspector != nullptr && std::string_view(inspector) == "1") {
    settingsInspector_ = makeSettingsInspectorWindow(settings_);
    settingsInspector_->show();
  }
}

void AppDelegate::openOnboarding(OnboardingVariant variant, const ExternalDeviceRef& device,
                                 DeviceWindowOpener& opener) {
  OnboardingWindow::open({[this] { return DeviceOnboardingObserver::make(onboardingEnvironment()); },
                          [this](StepScheduler& scheduler) { return onboardingStepServices(scheduler); }, metrics_,
                          settings_, activationPolicy_, backends_.loginItem(), Clock::system(), MainQueue::main()},
                         variant, device, opener);
}

DeviceOnboardingObserver::Environment AppDelegate::onboardingEnvironment() {
  return {*discovery_,     receiver_, backends_.usbAuthorization(), backends_.cameraAccess(), metrics_, pool_,
          Clock::system(), {}};
}

StepServices AppDelegate::onboardingStepServices(StepScheduler& scheduler) {
  return {scheduler, stepSound_, metrics_, supportLinks_, desktopServices_, backends_.cameraAccess(),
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
  heartbeat_.setSingleShot(true);
  QObject::connect(&heartbeat_, &QTimer::timeout, [this] {
    metrics_.track(Event::appRunning, {{Event::Property::initiatedBy, "heartbeat"}});
    scheduleHeartbeat();
  });
  scheduleHeartbeat();
}

void AppDelegate::scheduleHeartbeat() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
  // A second past midnight, so that a timer that fires a little early still lands on the new day.
  heartbeat_.start(static_cast<int>(std::max<qint64>(1000, now.msecsTo(midnight) + 1000)));
}

}  // namespace rimlo
