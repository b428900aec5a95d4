#include "Rimlo/shell/AppDelegate.h"
#include "Rimlo/shell/DisplayPlatform.h"

int main(int argc, char** argv) {
  // Before the application object: it picks Qt's platform.
  const rimlo::DisplayPlatformChoice display = rimlo::applyDisplayPlatform();
  rimlo::AppDelegate delegate(argc, argv);
  rimlo::logDisplayPlatform(display);
  return delegate.run();
}
