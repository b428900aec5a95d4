/*
 * Reads the application's name from the main bundle, with a translated fallback that is logged as
 * an error.
 */
#include "Rimlo/shell/Globals.h"

#include <QCoreApplication>

#include "foundation/logging/Logger.h"

namespace rimlo {
namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Globals");
  return instance;
}

}  // namespace

std::string appNameOf(const Bundle& bundle) {
  if (auto name = bundle.info("CFBundleName")) return *name;
  logger().error("No CFBundleName in info dictionary, falling back to localized string.");
  return QCoreApplication::translate("Globals", "Rimlo", "The name of this application").toStdString();
}

const std::string& appName() {
  // The language initialises this static once, even with several threads calling, and the returned
  // reference stays valid afterwards.
  static const std::string name = appNameOf(Bundle::main());
  return name;
}

}  // namespace rimlo
