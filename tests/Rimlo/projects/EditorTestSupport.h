#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>

#include "Rimlo/metrics/HttpAnalyticsTransport.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/projects/DeviceFrameLayout.h"
#include "Rimlo/projects/EditorView.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/Rimlo/projects/ProjectsTestSupport.h"

namespace rimlo::test {

// A save dialog that answers from a script and keeps what it was asked.
class ScriptedSaveDialog final : public SaveDialog {
 public:
  void answerNext(SaveDialogResult result) { answers_.push_back(std::move(result)); }
  void begin(const SaveDialogOptions& options, std::function<void(const SaveDialogResult&)> completion) override {
    asked.push_back(options);
    SaveDialogResult answer;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    // Answered later, as a modeless dialog answers.
    MainQueue::main().post([completion, answer] { completion(answer); });
  }
  std::vector<SaveDialogOptions> asked;

 private:
  std::deque<SaveDialogResult> answers_;
};

// What an editor is made with in tests: metrics that write usage events to the log, a scripted
// desktop and save dialog, the crash reports captured, the player's picture on a manual clock and
// no sound, compositions drawn small.
class EditorTest : public ProjectsTest {
 protected:
  EditorTest() {
    Diagnostics::start([](DiagnosticsOptions& options) { options.tracesSampleRate = 1.0; }, transport,
                       Logger("test", "Diagnostics"));
    std::filesystem::create_directories(folder.path() / "Videos");
    services.playerOptions.playsSound = false;
    services.makeComposition = [](const ExternalDeviceRecording& recording, DeviceFinish finish) {
      return Composition(recording, makeDeviceFrameLayout(recording, finish, std::nullopt, 96, 1.0 / 3));
    };
  }
  ~EditorTest() override {
    drainMainQueue();
    Diagnostics::stop();
  }

  // Waits until every usage event tracked so far is written.
  void drainMetrics() {
    std::promise<void> done;
    metrics.enqueue([&](AnalyticsInstance&) { done.set_value(); });
    done.get_future().wait();
  }
  std::size_t usageEvents(const std::string& name) {
    drainMetrics();
    return log.count("Usage event " + name + ":");
  }
  std::size_t errorReports() const {
    std::size_t reports = 0;
    for (const auto& event : transport->events())
      if (event.kind == DiagnosticEventKind::error || event.kind == DiagnosticEventKind::exception) ++reports;
    return reports;
  }
  std::optional<SpanRecord> transaction(const std::string& name) const {
    for (const auto& event : transport->events())
      if (event.transactionName == name) return event.root;
    return std::nullopt;
  }

  LogCapture log;
  ManualClock clock;
  TemporaryFolder store;
  UserDefaults settings{store.path()};
  AppleMobileDeviceNotificationReceiver receiver;
  SettingsUserRecordIdentity identity{settings};
  Metrics metrics{{settings, pool, clock, receiver, identity, HttpAnalyticsTransport::make()}, std::nullopt};
  ScriptedDesktopServices desktop;
  ScriptedSaveDialog saveDialog;
  std::shared_ptr<CaptureTransport> transport = std::make_shared<CaptureTransport>();
  EditorServices services{metrics,
                          desktop,
                          {settings, [this] { return std::optional(folder.path() / "Videos"); }},
                          saveDialog,
                          {pool, Clock::system(), MainQueue::main()},
                          clock};
};

}  // namespace rimlo::test
