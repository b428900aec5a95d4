#include <QApplication>
#include <QLabel>

#include "Rimlo/bridge/AppleMobileDeviceNotificationSender.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "VidlaneRimlo/bridge/VirtualDevicesFromEnvironment.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logger.h"
#include "foundation/notifications/NotificationCenter.h"
#include "rimlo/BuildConfig.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(rimlo::build::kAppName);
  QApplication::setApplicationVersion(rimlo::build::kVersion);
  rimlo::setUpProcessLogging();
  const rimlo::Logger logger(rimlo::build::kBundleIdentifier, "Rimlo/main");
  logger.notice("%{public}s %{public}s started", rimlo::build::kAppName, rimlo::build::kVersion);

  // The sender first: the receiver's update request at the end of its start is answered at once.
  rimlo::AppleMobileDeviceNotificationSender::shared().start(rimlo::NotificationCenter::defaultCenter());
  rimlo::AppleMobileDeviceNotificationReceiver::shared().start(rimlo::NotificationCenter::defaultCenter());
  // Devices asked for in RIMLO_VIRTUAL_DEVICES; with it set the simulated backend is the one in use.
  rimlo::addVirtualDevicesFromEnvironment();

  QLabel window(QStringLiteral("Rimlo"));
  window.resize(390, 844);
  window.show();
  return QApplication::exec();
}
