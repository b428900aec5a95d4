#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Rimlo/projects/ProjectDocument.h"
#include "Rimlo/projects/RecordingWindow.h"
#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecorder.h"
#include "foundation/logging/Logger.h"
#include "foundation/threading/Future.h"
#include "foundation/threading/WorkInFlight.h"

namespace rimlo {

// The recording a toolbar panel holds: what it reads of an ExternalDeviceRecorder, so that tests
// can hand it recorders of their own. status() and finish() on the main thread.
class PanelRecorder {
 public:
  virtual ~PanelRecorder() = default;
  virtual ExternalDeviceRecorder::Status status() const = 0;
  // Completes the movie at outputURL(); a later call gives the first call's outcome.
  virtual Future<void> finish() = 0;
  virtual const std::filesystem::path& outputURL() const = 0;
};

// Makes the recorder of `device` writing to `outputURL`; throws when it cannot.
using PanelRecorderFactory = std::function<std::shared_ptr<PanelRecorder>(
    const ExternalDeviceRef& device, const std::filesystem::path& outputURL, VideoDimensions dimensions,
    const DeviceRimlo& frame)>;

// What a device window records with; outlives every window made with it.
struct RecordingServices {
  PanelRecorderFactory makeRecorder = standardRecorder;
  // The project document of a finished raw movie (left in place).
  std::function<Future<ProjectDocument>(const std::filesystem::path&)> makeDocument;
  // Where raw movies are written while recording (private: 0700).
  std::filesystem::path rawRecordingsFolder = defaultRawRecordingsFolder();
  // The post-recording window's.
  RecordingWindowServices window;
  // How often the toolbar copies the recorder's status.
  std::chrono::milliseconds statusInterval{200};
  // The post-recording window's slide in and back.
  std::chrono::milliseconds slideDuration{200};
  // Counts each recording from its stop until its movie is exported (or the stop failed), so that
  // quitting lets it end.
  WorkInFlight inFlight;

  // An ExternalDeviceRecorder.
  static std::shared_ptr<PanelRecorder> standardRecorder(const ExternalDeviceRef& device,
                                                         const std::filesystem::path& outputURL,
                                                         VideoDimensions dimensions, const DeviceRimlo& frame);
  // "$XDG_CACHE_HOME/Rimlo/Recordings": raw movies can be an hour long, too much for a temporary
  // folder in memory.
  static std::filesystem::path defaultRawRecordingsFolder();
};

namespace rawrecordings {

// A new raw movie's location in `folder`, made (0700) when missing: "<UUID>.mov", the UUID in
// upper case. Throws the file system's error when the folder cannot be made.
std::filesystem::path makeOutputURL(const std::filesystem::path& folder);

// Removes the ".mov" files in `folder` last written more than `maxAge` before `now`, each with a log
// line; a missing folder is fine. Returns how many went.
int removeStale(const std::filesystem::path& folder, std::filesystem::file_time_type now,
                std::chrono::hours maxAge = std::chrono::hours(24 * 7));

}  // namespace rawrecordings

}  // namespace rimlo
