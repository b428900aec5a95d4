#pragma once
#include "foundation/logging/Logger.h"

namespace rimlo::recording {

// The logger of the recording reader and its orientation ranges (category
// "VidlaneRimlo/ExternalDeviceRecording").
inline const Logger& externalDeviceRecordingLogger() {
  static const Logger instance = Logger::kit("VidlaneRimlo/ExternalDeviceRecording");
  return instance;
}

}  // namespace rimlo::recording
