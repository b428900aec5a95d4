#pragma once
#include <future>
#include <memory>
#include <string>

#include "Rimlo/interface/DesktopAppearance.h"
#include "Rimlo/metrics/HttpAnalyticsTransport.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/projects/EditorView.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/windows/DeviceWindowServices.h"
#include "Rimlo/windows/RecordingControl.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "foundation/threading/BackgroundPool.h"
#include "foundation/threading/MainQueue.h"
#include "foundation/time/Clock.h"
#include "platform/virtual/VirtualSystemVolume.h"
#include "tests/support/TestSupport.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo::test {

// What device windows are made with in tests: settings of their own, usage metrics that write
// journal lines (no server), scripted desktop services, the support links, an activation policy, a
// simulated system volume, a desktop appearance that follows no portal (set its scheme), and a
// manual clock for every delay of the windows. Declare it before the windows.
class DeviceWindowRig {
 public:
  DeviceWindowRig() = default;
  DeviceWindowRig(const DeviceWindowRig&) = delete;
  DeviceWindowRig& operator=(const DeviceWindowRig&) = delete;

  DeviceWindowServices services() {
    return DeviceWindowServices{settings,     *metrics,   desktop, links,     activation,
                                systemVolume, appearance, clock,   recording, timings};
  }

  // Waits until every usage event counted so far has been written.
  void drainMetrics() {
    std::promise<void> done;
    metrics->enqueue([&](AnalyticsInstance&) { done.set_value(); });
    done.get_future().wait();
  }

  TemporaryFolder folder;
  UserDefaults settings{folder.path()};
  ManualClock clock;
  ManualClock metricsClock;
  DeviceWindowTimings timings;
  BackgroundPool pool{2, 8};
  AppleMobileDeviceNotificationReceiver receiver;
  SettingsUserRecordIdentity identity{settings};
  std::unique_ptr<Metrics> metrics = std::make_unique<Metrics>(
      Metrics::Services{settings, pool, metricsClock, receiver, identity, HttpAnalyticsTransport::make()},
      std::nullopt);
  ScriptedDesktopServices desktop;
  SupportLinks links{settings, Bundle::main(), desktop};
  ActivationPolicy activation{settings};
  platform::VirtualSystemVolume systemVolume;
  DesktopAppearance appearance{false};
  // Recording: raw movies and exports in the rig's folder, documents on its pool, exports timed on
  // its clock; "Edit recording" only counted.
  std::vector<ProjectDocument> editedDocuments;
  RecordingServices recording{
      .makeDocument =
          [this](const std::filesystem::path& movie) {
            return ProjectDocument::fromRecording(movie, {pool, folder.path() / "WorkingCopies"});
          },
      .rawRecordingsFolder = folder.path() / "Recordings",
      .window = {*metrics,
                 {settings,
                  [this]() -> std::optional<std::filesystem::path> {
                    std::filesystem::create_directories(folder.path() / "Videos");
                    return folder.path() / "Videos";
                  }},
                 {pool, clock, MainQueue::main()},
                 clock,
                 [this](ProjectDocument document) { editedDocuments.push_back(std::move(document)); },
                 EditorServices::standardComposition},
  };
};

}  // namespace rimlo::test
