#include <QApplication>
#include <memory>

#include "Rimlo/shell/AppDelegate.h"
#include "Rimlo/shell/DisplayPlatform.h"
#include "Rimlo/shell/SingleInstance.h"
#include "foundation/logging/Logger.h"

namespace {

// The token the desktop gave this launch, so that the running instance may come forward with it.
QString activationToken() {
  const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
  return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the application object: it picks Qt's platform.
  const rimlo::DisplayPlatformChoice display = rimlo::applyDisplayPlatform();
  QApplication application(argc, argv);
  rimlo::AppDelegate::startLogging();
  const rimlo::Logger logger = rimlo::Logger::app("Rimlo/AppDelegate");

  // One instance per user: a second launch asks the first to reopen (its windows come back) and ends.
  const QString socketPath = rimlo::singleInstanceSocketPath();
  switch (rimlo::requestReopen(socketPath, activationToken(), std::chrono::seconds(2))) {
    case rimlo::ReopenRequestResult::reopened:
      logger.log("Asked the running instance to reopen");
      return 0;
    case rimlo::ReopenRequestResult::noAnswer:
      logger.error("The running instance did not answer the reopen request");
      return 1;
    case rimlo::ReopenRequestResult::noInstance:
      break;
  }
  // Listening before the long start-up, so that a launch right after this one finds us.
  auto reopenServer = std::make_unique<rimlo::ReopenServer>();
  const bool listening = reopenServer->listen(socketPath);

  // The objects, crash reporting first; then the launch sequence.
  rimlo::AppDelegate delegate(rimlo::AppDelegate::Launch::fromProcess(), rimlo::AppDelegate::Environment::forProcess());
  rimlo::logDisplayPlatform(display);
  delegate.applicationDidFinishLaunching();
  if (listening) delegate.serveReopenRequests(std::move(reopenServer));

  const int code = rimlo::AppDelegate::run();

  // The shutdown order: the reopen socket (no request into a stopping process); the status item
  // (its menu reaches the opener and the windows); the opener (no pass reaches the windows after);
  // the windows (they hold the captures, whose sessions stop as they go); the discovery (its records
  // outlive every window); the pool's last tasks; then the members in reverse, the sender's worker
  // among them, after everything that listens to the receiver.
  delegate.shutDown();
  return code;
}
