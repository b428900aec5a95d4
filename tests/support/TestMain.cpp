#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "foundation/logging/LogRouter.h"

// PulseAudio's device provider keeps its client context for the life of the process-wide capture
// device monitor, which is never released; the leak checker would report it at every exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\nleak:libpulsecommon\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv("RIMLO_LOG_STDERR") != nullptr) {
    rimlo::LogRouter::shared().addSink(std::make_shared<rimlo::StderrLogSink>());
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
