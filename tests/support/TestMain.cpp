#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "foundation/logging/LogRouter.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv("RIMLO_LOG_STDERR") != nullptr) {
    rimlo::LogRouter::shared().addSink(std::make_shared<rimlo::StderrLogSink>());
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
