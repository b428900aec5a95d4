/*
 * Presses Record on a real device window's toolbar panel and checks what follows: the recorder,
 * the raw movie, alerts, traces, log lines and exported files. Tests of the panel build a Scene,
 * which swaps the rig's recorder and document factories for controllable ones before the window is
 * made. The usual path is connect(), press() to start, press() to stop, then settled(), because
 * the stop sequence goes on asynchronously; without connect() a press ends in an alert. The
 * fixture movies are shared by all Scenes, while Diagnostics is started and stopped by each Scene,
 * so two Scenes must not overlap. Removal of stale raw movies is tested apart, on plain files.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>

#include "Rimlo/windows/DeviceToolbarPanel.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/RecordingControl.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/diagnostics/DiagnosticsTransport.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/RecordedMovieFixture.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using Case = ExternalDeviceRecorder::Status::Case;

// A recorder of the test's own: its finish() copies a prepared movie to its output (or fails as told).
class FakeRecorder final : public PanelRecorder {
 public:
  FakeRecorder(std::filesystem::path output, std::filesystem::path movie, std::exception_ptr finishError)
      : output_(std::move(output)), movie_(std::move(movie)), finishError_(std::move(finishError)) {
    // The temporary stream closes at the end of the statement, so a small raw file exists as soon
    // as the recorder does. Tests of failed stops rely on it when they check that the raw movie
    // was kept.
    std::ofstream(output_) << "raw";
  }
  ExternalDeviceRecorder::Status status() const override { return status_; }
  // Counts calls, not completed recordings: a repeated call raises `finishes` but gets the stored
  // future, whether that holds success or failure. A retry after a later step failed therefore
  // neither copies the movie again nor changes the outcome.
  Future<void> finish() override {
    ++finishes;
    if (finished_.isValid()) return finished_;
    Promise<void> promise;
    if (finishError_) {
      // The failure path leaves the file's first content and the preparing status as they were.
      promise.setException(finishError_);
    } else {
      // Overwriting is required because the constructor has already created the output; a plain
      // copy would fail on the existing file.
      std::filesystem::copy_file(movie_, output_, std::filesystem::copy_options::overwrite_existing);
      status_ = ExternalDeviceRecorder::Status::finished(3);
      promise.setValue();
    }
    // The promise is settled before its future is handed out, so a caller gets an outcome that is
    // already there and no thread is needed to deliver it.
    finished_ = promise.future();
    return finished_;
  }
  const std::filesystem::path& outputURL() const override { return output_; }

  int finishes = 0;

 private:
  std::filesystem::path output_;
  std::filesystem::path movie_;
  // Taken at construction, so changing the Scene's finishError later affects only recorders made
  // after that.
  std::exception_ptr finishError_;
  ExternalDeviceRecorder::Status status_ = ExternalDeviceRecorder::Status::preparing();
  Future<void> finished_;
};

// The movies the fake recorders hand over, written once.
struct Movies {
  // Must stay above the two paths, whose initializers call folder.path(); members are initialized
  // in declaration order.
  test::TemporaryFolder folder;
  std::filesystem::path short_ = folder.path() / "short.mov";
  std::filesystem::path long_ = folder.path() / "long.mov";
  Movies() {
    test::writeRecordedMovieFixture(short_, {.framesPerSecond = 10, .sessionEnd = MediaTime(101, 1)});
    // MediaTime(225, 2) is 225/2 = 112.5 seconds. The duration test expects 12.5 for this movie,
    // which fits a session that begins at 100.
    test::writeRecordedMovieFixture(long_, {.framesPerSecond = 10, .sessionEnd = MediaTime(225, 2)});
  }
};
Movies& movies() {
  // Built on the first call and kept until the program ends, so the temporary folder outlasts
  // every Scene that copies from it.
  static Movies instance;
  return instance;
}

// A device window with its panel, a fake recorder factory and a document factory that can fail.
struct Scene {
  // With no model the device itself carries none, while the window, which needs a value, gets an
  // unknown "iPhone99,9".
  explicit Scene(std::optional<DeviceModel> model = DeviceModel::fromID("iPhone15,2")) {
    // Started before the window exists and with a sample rate of 1.0, so that no transaction is
    // dropped by sampling and traces() can compare exact lists.
    Diagnostics::start([](DiagnosticsOptions& options) { options.tracesSampleRate = 1.0; }, diagnostics,
                       Logger("test", "Diagnostics"));
    // The factory reads makeError, movie and finishError at the moment a recording starts. A test
    // may set them after building the Scene, but must do so before the press that starts the
    // recording.
    rig.recording.makeRecorder = [this](const ExternalDeviceRef&, const std::filesystem::path& url, VideoDimensions,
                                        const DeviceRimlo&) -> std::shared_ptr<PanelRecorder> {
      if (makeError) std::rethrow_exception(makeError);
      auto made = std::make_shared<FakeRecorder>(url, movie, finishError);
      recorders.push_back(made);
      return made;
    };
    // A copy of the original factory is kept before the member is replaced; calling through the
    // member from the new function would make it call itself.
    auto standardDocument = rig.recording.makeDocument;
    rig.recording.makeDocument = [this, standardDocument](const std::filesystem::path& raw) {
      ++documents;
      // Counts down once per failed call: with documentFailures at 1 the first document fails, the
      // second is made normally, and `documents` ends at 2.
      if (documentFailures > 0) {
        --documentFailures;
        Promise<ProjectDocument> failed;
        failed.setException(std::make_exception_ptr(std::runtime_error("The document failed.")));
        return failed.future();
      }
      if (!removeRawAfterDocument) return standardDocument(raw);
      // The raw path is captured by value because this step runs later on the pool, when the
      // caller's reference may be gone. The document is taken from its future before the file is
      // deleted.
      return standardDocument(raw).then(rig.pool, [raw](const Future<ProjectDocument>& made) {
        ProjectDocument document = made.get();
        std::filesystem::remove(raw);
        return document;
      });
    };
    auto device =
        std::make_shared<ExternalDevice>("recording-device", "Kim's iPhone", model, DeviceAvailability::available);
    window =
        std::make_unique<DeviceWindow>(device, model.value_or(DeviceModel::unknown("iPhone99,9")), 1, rig.services());
    // The unique_ptr owns the window; if closing also deleted it, it would be destroyed twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    panel = window->toolbarPanel();
  }
  // The order matters. The window goes first, while the rig and the factories capturing this Scene
  // still exist, then recordings in flight are awaited, and Diagnostics stops last so that late
  // events still have somewhere to go.
  ~Scene() {
    window.reset();
    // A window that went while recording completes its recording, which reaches the rig.
    EXPECT_TRUE(test::eventually([&] { return rig.recording.inFlight.count() == 0; }, 120s));
    // Queued main-thread work can start pool work and pool work can post back, so the queue is
    // drained on both sides of the wait.
    drainMainQueue();
    rig.pool.waitUntilIdle(std::chrono::seconds(60));
    drainMainQueue();
    Diagnostics::stop();
  }
  void connect() { window->viewModel().setVideoDimensions(VideoDimensions{1170, 2532}); }
  // Also runs the work the toggle queued. Tests that need the panel caught in the middle of
  // stopping call toggleRecord() directly instead.
  void press() {
    panel->toggleRecord(nullptr);
    drainMainQueue();
  }
  // Runs the main queue until the stop sequence has ended.
  bool settled() {
    // A panel that has gone counts as settled, which also keeps the null pointer from being used.
    // The result is false if stopping takes longer than 60 seconds.
    return test::eventually([&] { return !panel || !panel->isStoppingRecording(); }, 60s);
  }
  // Gives one status per captured transaction of that name, so comparing with a one-element list
  // also proves that there was exactly one. A transaction without a root status is listed as "ok".
  std::vector<std::string> traces(const std::string& name) {
    std::vector<std::string> statuses;
    for (const auto& event : diagnostics->events()) {
      if (event.kind == DiagnosticEventKind::transaction && event.transactionName == name)
        statuses.push_back(event.root && event.root->status ? spanStatusName(*event.root->status) : "ok");
    }
    return statuses;
  }
  // Metrics are drained first so that pending events reach the log. The match is by substring, so
  // a name that begins a longer event name would find both.
  std::vector<std::string> usage(const std::string& event) {
    rig.drainMetrics();
    std::vector<std::string> lines;
    for (const auto& message : log.messages())
      if (message.find("Usage event " + event) != std::string::npos) lines.push_back(message);
    return lines;
  }
  std::vector<std::filesystem::path> exported() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The error_code overload turns a missing folder into an empty range instead of an exception,
    // so nothing exported yet reads as an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(rig.folder.path() / "Videos" / "Rimlo", error))
      if (entry.path().extension() == ".mp4") files.push_back(entry.path());
    return files;
  }

  std::shared_ptr<CaptureTransport> diagnostics = std::make_shared<CaptureTransport>();
  LogCapture log;
  // Declared before the window, so it is destroyed after it.
  test::DeviceWindowRig rig;
  std::unique_ptr<DeviceWindow> window;
  // A QPointer turns null when the panel is destroyed with its window, which settled() depends on.
  QPointer<DeviceToolbarPanel> panel;
  std::filesystem::path movie = movies().short_;
  std::exception_ptr makeError;
  std::exception_ptr finishError;
  int documentFailures = 0;
  bool removeRawAfterDocument = false;
  int documents = 0;
  // Shared ownership lets a test inspect a recorder after the panel has released it.
  std::vector<std::shared_ptr<FakeRecorder>> recorders;
};

class RecordingControlTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the movies are written here and not within
  // the time limits of a test.
  static void SetUpTestSuite() {
    test::useBuiltResources();
    movies();
  }
};

TEST_F(RecordingControlTest, StartsStopsAndRecoversAsEachCaseNeeds) {
  struct Row {
    const char* what;
    std::function<void(Scene&)> run;
  };
  const std::vector<Row> rows = {
      {"Record before the first frame: the alert, failed precondition, no recorder, no file",
       [](Scene& scene) {
         scene.press();
         EXPECT_EQ(scene.panel->recorder(), nullptr);
         EXPECT_TRUE(scene.recorders.empty());
         ASSERT_EQ(scene.rig.desktop.alerts().size(), 1u);
         EXPECT_EQ(scene.rig.desktop.alerts()[0].message, "Recording can't be started");
         EXPECT_EQ(scene.rig.desktop.alerts()[0].informativeText,
                   "Device needs to be fully connected before recording can be started.");
         EXPECT_EQ(scene.traces("Recording Start"), std::vector<std::string>{"failed_precondition"});
         EXPECT_TRUE(scene.log.contains("deviceWindow available: true videoDimensions available: false"));
         // The folder may be absent or empty; existence is checked first because is_empty() throws
         // on a missing path.
         EXPECT_FALSE(std::filesystem::exists(scene.rig.recording.rawRecordingsFolder) &&
                      !std::filesystem::is_empty(scene.rig.recording.rawRecordingsFolder));
       }},
      {"no current frame counts as not connected",
       [](Scene& scene) {
         scene.connect();
         // Video dimensions are set here, so the missing current Rimlo alone must be enough to
         // refuse the recording.
         scene.panel->toolbarMenu().setCurrentRimlo(std::nullopt);
         scene.press();
         EXPECT_EQ(scene.panel->recorder(), nullptr);
         EXPECT_TRUE(scene.recorders.empty());
         ASSERT_EQ(scene.rig.desktop.alerts().size(), 1u);
         EXPECT_EQ(scene.traces("Recording Start"), std::vector<std::string>{"failed_precondition"});
       }},
      {"a recorder that cannot be made is said, and Record stays idle",
       [](Scene& scene) {
         scene.connect();
         scene.makeError = std::make_exception_ptr(std::runtime_error("The camera is busy."));
         scene.press();
         EXPECT_EQ(scene.panel->recorder(), nullptr);
         ASSERT_EQ(scene.rig.desktop.alerts().size(), 1u);
         EXPECT_EQ(scene.rig.desktop.alerts()[0].message, "Recording can't be started");
         EXPECT_EQ(scene.rig.desktop.alerts()[0].informativeText, "The camera is busy.");
         EXPECT_EQ(scene.traces("Recording Start"), std::vector<std::string>{"internal_error"});
       }},
      {"two presses: one recorder, its status copied, then the window and the raw file gone",
       [](Scene& scene) {
         scene.connect();
         scene.press();
         ASSERT_EQ(scene.recorders.size(), 1u);
         const auto raw = scene.recorders[0]->outputURL();
         EXPECT_EQ(raw.parent_path(), scene.rig.recording.rawRecordingsFolder);
         EXPECT_EQ(raw.extension(), ".mov");
         const std::string stem = raw.stem().string();
         EXPECT_EQ(stem.size(), 36u);
         // Equality with its own upper-case form shows that the name has no lower-case letters.
         EXPECT_EQ(QString::fromStdString(stem).toUpper().toStdString(), stem);
         // Masking with perms::all drops the set-id and sticky bits, so the comparison concerns
         // just the nine access bits: everything for the owner, nothing for group or others.
         EXPECT_EQ(std::filesystem::status(raw.parent_path()).permissions() & std::filesystem::perms::all,
                   std::filesystem::perms::owner_all);
         EXPECT_EQ(scene.traces("Recording Start"), std::vector<std::string>{"ok"});
         ASSERT_TRUE(scene.panel->toolbarMenu().recordingStatus());
         // Preparing is the fake's initial status, so finding it in the menu shows it was copied
         // from the recorder.
         EXPECT_EQ(scene.panel->toolbarMenu().recordingStatus()->kind(), Case::preparing);
         EXPECT_TRUE(scene.panel->hasRecordingStateUpdater());

         scene.press();
         ASSERT_TRUE(scene.settled());
         EXPECT_EQ(scene.recorders.size(), 1u) << "never a second recorder";
         EXPECT_EQ(scene.panel->recorder(), nullptr);
         EXPECT_FALSE(scene.panel->hasRecordingStateUpdater());
         EXPECT_FALSE(scene.panel->toolbarMenu().recordingStatus());
         EXPECT_FALSE(std::filesystem::exists(raw));
         ASSERT_NE(scene.window->recordingWindow(), nullptr);
         EXPECT_TRUE(scene.window->recordingWindow()->isVisible());
         EXPECT_EQ(scene.traces("Recording Stop"), std::vector<std::string>{"ok"});
         EXPECT_TRUE(scene.rig.desktop.alerts().empty());

         // The next recording has a name of its own.
         scene.press();
         ASSERT_EQ(scene.recorders.size(), 2u);
         EXPECT_NE(scene.recorders[1]->outputURL(), raw);
       }},
      {"a press while stopping is ignored; the first sequence completes the movie",
       [](Scene& scene) {
         scene.connect();
         scene.press();
         // Toggled without draining the main queue, so the stop sequence is still open when the
         // next toggle arrives. With press() it could already have moved on.
         scene.panel->toggleRecord(nullptr);
         EXPECT_TRUE(scene.panel->isStoppingRecording());
         scene.panel->toggleRecord(nullptr);
         ASSERT_TRUE(scene.settled());
         EXPECT_EQ(scene.recorders[0]->finishes, 1);
         EXPECT_EQ(scene.documents, 1);
         EXPECT_TRUE(scene.log.contains("Ignoring Record while the recording is being stopped."));
         EXPECT_EQ(scene.traces("Recording Stop"), std::vector<std::string>{"ok"});
       }},
      {"an already removed raw file is logged and reported; the window still shows",
       [](Scene& scene) {
         scene.connect();
         // Gone once the document has its own copy, before the removal step.
         scene.removeRawAfterDocument = true;
         scene.press();
         scene.press();
         ASSERT_TRUE(scene.settled());
         EXPECT_TRUE(scene.log.contains("Failed to remove raw recording file"));
         EXPECT_TRUE(scene.window->recordingWindow()->isVisible());
         EXPECT_EQ(scene.panel->recorder(), nullptr);
       }},
      {"a failed document: alert, recorder kept, the retry goes on without a second finish",
       [](Scene& scene) {
         scene.connect();
         scene.documentFailures = 1;
         scene.press();
         scene.press();
         ASSERT_TRUE(scene.settled());
         ASSERT_EQ(scene.rig.desktop.alerts().size(), 1u);
         EXPECT_EQ(scene.rig.desktop.alerts()[0].message, "Recording can't be finished");
         EXPECT_EQ(scene.rig.desktop.alerts()[0].informativeText, "The document failed.");
         EXPECT_NE(scene.panel->recorder(), nullptr);
         EXPECT_TRUE(std::filesystem::exists(scene.recorders[0]->outputURL()));
         EXPECT_EQ(scene.traces("Recording Stop"), std::vector<std::string>{"internal_error"});
         EXPECT_TRUE(scene.log.contains("Error during finish or export. The document failed."));
         // The panel still holds its recorder, so this press resumes the stop instead of starting
         // a new recording. The second document succeeds and the raw file can go.
         scene.press();
         ASSERT_TRUE(scene.settled());
         EXPECT_EQ(scene.documents, 2);
         EXPECT_EQ(scene.panel->recorder(), nullptr);
         EXPECT_FALSE(std::filesystem::exists(scene.recorders[0]->outputURL()));
         EXPECT_NE(scene.window->recordingWindow(), nullptr);
         // Two stop attempts still report the recording once.
         EXPECT_EQ(scene.usage("Recording Finished").size(), 1u);
       }},
      {"a window that cannot open keeps the raw file for the retry",
       [](Scene& scene) {
         scene.connect();
         auto movies = scene.rig.recording.window.recordings.moviesDirectory;
         // Replaced after the window was built, so the row relies on the setting being looked up
         // when the recording window opens. The original is put back before the retry.
         scene.rig.recording.window.recordings.moviesDirectory = [] { return std::nullopt; };
         scene.press();
         scene.press();
         ASSERT_TRUE(scene.settled());
         ASSERT_EQ(scene.rig.desktop.alerts().size(), 1u);
         EXPECT_EQ(scene.rig.desktop.alerts()[0].message, "Recording can't be finished");
         EXPECT_NE(scene.panel->recorder(), nullptr);
         EXPECT_TRUE(std::filesystem::exists(scene.recorders[0]->outputURL()));
         EXPECT_EQ(scene.window->recordingWindow(), nullptr);
         EXPECT_TRUE(scene.usage("Recording Finished").empty());
         scene.rig.recording.window.recordings.moviesDirectory = movies;
         scene.press();
         ASSERT_TRUE(scene.settled());
         EXPECT_EQ(scene.recorders[0]->finishes, 2) << "the second finish() only returns the first's outcome";
         EXPECT_FALSE(std::filesystem::exists(scene.recorders[0]->outputURL()));
         EXPECT_NE(scene.window->recordingWindow(), nullptr);
       }},
      {"a failed finish() names the kept movie and returns to idle",
       [](Scene& scene) {
         scene.connect();
         scene.finishError = std::make_exception_ptr(std::runtime_error("The disk is full."));
         scene.press();
         // Copied before the stop, since the path is needed once the panel has dropped the
         // recorder.
         const auto raw = scene.recorders[0]->outputURL();
         scene.press();
         ASSERT_TRUE(scene.settled());
         ASSERT_EQ(scene.rig.desktop.alerts().size(), 1u);
         EXPECT_NE(scene.rig.desktop.alerts()[0].informativeText.find("The disk is full."), std::string::npos);
         EXPECT_NE(scene.rig.desktop.alerts()[0].informativeText.find(raw.string()), std::string::npos);
         EXPECT_TRUE(std::filesystem::exists(raw));
         // Unlike after a failed document, the recorder is dropped: its finish() would return the
         // same stored failure on a retry.
         EXPECT_EQ(scene.panel->recorder(), nullptr);
         EXPECT_FALSE(scene.panel->toolbarMenu().recordingStatus());
         EXPECT_EQ(scene.documents, 0);
         // The first recorder keeps its own copy of the error; clearing it here lets the next one
         // finish when the Scene is torn down.
         scene.finishError = nullptr;
         scene.press();
         EXPECT_EQ(scene.recorders.size(), 2u) << "Record works again";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh Scene per row, destroyed before the next one starts, keeps alerts, traces and
    // recorders from leaking between rows. A failed ASSERT inside a row returns from that row's
    // function only, so the remaining rows still run.
    Scene scene;
    row.run(scene);
  }
}

TEST_F(RecordingControlTest, TheFinishedEventCarriesTheDurationAndTheModel) {
  struct Row {
    std::optional<DeviceModel> model;
    const char* expected;
  };
  // The expected texts include their quotation marks, so the whole quoted value has to match and
  // not merely a part of a longer one.
  for (const Row& row : {Row{DeviceModel::fromID("iPhone15,2"), "\"iPhone15,2\""}, Row{std::nullopt, "\"Unknown\""}}) {
    SCOPED_TRACE(row.expected);
    Scene scene(row.model);
    // Set before the first press, as the fake receives its movie when it is made. The fake's
    // status says 3 while the event must say 12.5, so the reported duration can't be taken from
    // that status.
    scene.movie = movies().long_;
    scene.connect();
    scene.press();
    scene.press();
    ASSERT_TRUE(scene.settled());
    const auto lines = scene.usage("Recording Finished");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("12.5"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(row.expected), std::string::npos) << lines[0];
  }
}

TEST_F(RecordingControlTest, AVanishedDeviceWindowStillExportsAndOnlyThenDropsTheRawMovie) {
  Scene scene;
  scene.connect();
  scene.press();
  const auto raw = scene.recorders[0]->outputURL();
  scene.panel->toggleRecord(nullptr);
  // The window goes while the document is made.
  scene.window.reset();
  // Waits for the raw movie to vanish and then looks for the export without waiting again. If the
  // raw file were dropped before the export was in place, the size check below could fail.
  ASSERT_TRUE(test::eventually([&] { return !std::filesystem::exists(raw); }, 120s));
  const auto files = scene.exported();
  ASSERT_EQ(files.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(files[0].filename().string().rfind("Rimlo ", 0), 0u);
  EXPECT_TRUE(scene.log.contains("exporting the recording without a window"));
}

TEST_F(RecordingControlTest, AWindowThatGoesWhileRecordingCompletesAndExportsTheRecording) {
  Scene scene;
  scene.connect();
  scene.press();
  // Holding the recorder and a copy of its path keeps both usable after the window is gone.
  const auto recorder = scene.recorders[0];
  const auto raw = recorder->outputURL();
  // The device went, and its window with it, before anyone pressed Stop.
  scene.window.reset();
  // Nothing has drained the queue since the reset, so finish() must have been called while the
  // window was being destroyed.
  EXPECT_EQ(recorder->finishes, 1);
  EXPECT_GT(scene.rig.recording.inFlight.count(), 0) << "quitting waits for the recording";
  ASSERT_TRUE(test::eventually([&] { return !std::filesystem::exists(raw); }, 120s));
  ASSERT_EQ(scene.exported().size(), 1u);
  EXPECT_TRUE(scene.log.contains("The device window goes while recording; completing the recording."));
  // The in-flight count may drop slightly after the raw file is removed, so it gets a wait of its
  // own.
  EXPECT_TRUE(test::eventually([&] { return scene.rig.recording.inFlight.count() == 0; }));
  EXPECT_EQ(recorder->finishes, 1);
}

TEST_F(RecordingControlTest, TheStatusIsCopiedEveryFifthOfASecond) {
  Scene scene;
  scene.connect();
  scene.press();
  // Clearing the menu's copy makes the next periodic update visible: 199 ms of the rig's clock
  // must leave it empty, and 1 ms more, 200 in total, must fill it. The queue is drained after
  // each advance so that an update posted to it has run before the check.
  scene.panel->toolbarMenu().setRecordingStatus(std::nullopt);
  scene.rig.clock.advance(199ms);
  drainMainQueue();
  EXPECT_FALSE(scene.panel->toolbarMenu().recordingStatus());
  scene.rig.clock.advance(1ms);
  drainMainQueue();
  EXPECT_TRUE(scene.panel->toolbarMenu().recordingStatus());
}

TEST(RawRecordings, OnlyMoviesOlderThanAWeekGo) {
  test::TemporaryFolder folder;
  // One value serves both for dating the files and as the time passed to removeStale(), so the
  // ages are exact however slowly the test runs.
  const auto now = std::filesystem::file_time_type::clock::now();
  struct Row {
    const char* name;
    std::chrono::hours age;
    bool kept;
  };
  // Six and eight days lie on either side of the one-week limit, and the 30-day text file shows
  // that age alone is not enough. One file qualifies, hence the expected result of 1.
  const std::vector<Row> rows = {{"fresh.mov", 1h, true},
                                 {"six-days.mov", 24h * 6, true},
                                 {"eight-days.mov", 24h * 8, false},
                                 {"old-but-other.txt", 24h * 30, true}};
  for (const auto& row : rows) {
    // The stream is closed before the time is set; a write flushed afterwards would make the file
    // new again.
    std::ofstream(folder.path() / row.name) << "x";
    std::filesystem::last_write_time(folder.path() / row.name, now - row.age);
  }
  LogCapture log;
  EXPECT_EQ(rawrecordings::removeStale(folder.path(), now), 1);
  for (const auto& row : rows) EXPECT_EQ(std::filesystem::exists(folder.path() / row.name), row.kept) << row.name;
  EXPECT_TRUE(log.contains("eight-days.mov"));
  // A folder that doesn't exist counts as nothing removed and must not throw.
  EXPECT_EQ(rawrecordings::removeStale(folder.path() / "missing", now), 0);
}

}  // namespace
}  // namespace rimlo
