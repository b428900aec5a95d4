#include <QApplication>
#include <QLabel>

#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logger.h"
#include "rimlo/BuildConfig.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(rimlo::build::kAppName);
  QApplication::setApplicationVersion(rimlo::build::kVersion);
  rimlo::setUpProcessLogging();
  const rimlo::Logger logger(rimlo::build::kBundleIdentifier, "Rimlo/main");
  logger.notice("%{public}s %{public}s started", rimlo::build::kAppName, rimlo::build::kVersion);

  QLabel window(QStringLiteral("Rimlo"));
  window.resize(390, 844);
  window.show();
  return QApplication::exec();
}
