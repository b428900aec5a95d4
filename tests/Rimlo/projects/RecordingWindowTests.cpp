#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <cstdlib>
#include <ctime>

#include "Rimlo/interface/CompleteAction.h"
#include "Rimlo/projects/EditorView.h"
#include "Rimlo/projects/RecordingWindow.h"
#include "foundation/diagnostics/DiagnosticsTransport.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/Rimlo/projects/ProjectsTestSupport.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

// --- The rules

TEST(RecordingWindowRules, ExportNameInLocalTime) {
  struct Row {
    const char* zone;
    std::time_t utc;  // the instant that is 5 March 2024, 14:07:09 there
  };
  const std::time_t utc1407 = 1709647629;  // 2024-03-05 14:07:09 UTC
  const std::vector<Row> rows = {
      {"UTC", utc1407}, {"Europe/Berlin", utc1407 - 3600}, {"America/New_York", utc1407 + 5 * 3600}};
  for (const auto& row : rows) {
    const test::ScopedEnvironment zone("TZ", row.zone);
    tzset();
    EXPECT_EQ(recordingwindow::exportFilename(std::chrono::system_clock::from_time_t(row.utc)),
              "Rimlo 2024-03-05 at 14.07.09.mp4")
        << row.zone;
  }
  tzset();
}

TEST(RecordingWindowRules, ADragStartsBeyondThreePointsOnEitherAxis) {
  struct Row {
    QPointF moved;
    bool starts;
  };
  const std::vector<Row> rows = {{{0, 0}, false},   {{3.0, 3.0}, false}, {{-3.0, -3.0}, false}, {{3.5, 0}, true},
                                 {{0, -3.5}, true}, {{2.5, 2.5}, false}, {{-3.01, 0}, true}};
  const QPointF start(40, 60);
  for (const auto& row : rows)
    EXPECT_EQ(recordingwindow::startsDrag(start, start + row.moved), row.starts)
        << row.moved.x() << "," << row.moved.y();
}

TEST(RecordingWindowRules, TheBarShowsOnlyWhileMoreThanFiveSecondsRemain) {
  struct Row {
    const char* what;
    double elapsed;
    double progress;
    bool shown;
  };
  const std::vector<Row> rows = {
      {"progress 0 after some time: infinite", 2.0, 0.0, true},
      {"progress 0 at once: not a number", 0.0, 0.0, false},
      {"estimate exactly 5.0", 5.0, 0.5, false},
      {"estimate 5.01", 5.01, 0.5, true},
      {"finished", 30.0, 1.0, false},
      {"fast export", 1.0, 0.25, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(recordingwindow::isProgressVisible(row.elapsed, row.progress), row.shown) << row.what;
}

TEST(RecordingWindowRules, HiddenUnderTheDeviceWindowShownToItsRight) {
  struct Row {
    QRectF device;
    QSizeF size;
    QRectF hidden;
    QRectF shown;
  };
  const std::vector<Row> rows = {
      {{100, 200, 400, 800}, {220, 110}, {190, 205, 220, 110}, {520, 205, 220, 110}},
      {{-50, 0, 300, 600}, {110, 220}, {45, 5, 110, 220}, {270, 5, 110, 220}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(recordingwindow::hiddenFrame(row.device, row.size), row.hidden);
    EXPECT_EQ(recordingwindow::shownFrame(row.device, row.size), row.shown);
  }
}

// --- The window and its view on a recorded movie

class RecordingWindowTest : public test::ProjectsTest {
 protected:
  static void SetUpTestSuite() { test::useBuiltResources(); }
  void SetUp() override {
    Diagnostics::start([](DiagnosticsOptions& options) { options.tracesSampleRate = 1.0; }, diagnostics,
                       Logger("test", "Diagnostics"));
    std::filesystem::create_directories(videos());
  }
  void TearDown() override {
    window.reset();
    drainMainQueue();
    pool.waitUntilIdle(std::chrono::seconds(60));
    drainMainQueue();
    Diagnostics::stop();
  }
  RecordingWindow* open() {
    movie = recordMovie({.framesPerSecond = 10, .sessionEnd = MediaTime(101, 1)});
    auto document = ProjectDocument::fromRecording(movie, environment());
    EXPECT_TRUE(test::eventually([&] { return document.isReady(); }, 30s));
    auto opened = RecordingWindow::open(
        document.get(), [this](RecordingWindow* done) { completions.push_back(done); }, services, nullptr);
    EXPECT_TRUE(test::eventually([&] { return opened.isReady(); }, 30s));
    window.reset(opened.get());
    return window.get();
  }
  std::filesystem::path videos() const { return folder.path() / "Videos"; }
  int errorReports() {
    int count = 0;
    for (const auto& event : diagnostics->events()) count += event.kind == DiagnosticEventKind::error;
    return count;
  }

  // Whether an export's own folder is still in the recordings folder.
  bool exportFolderLeft() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(videos() / "Rimlo", error)) {
      if (entry.path().filename().string().rfind(RecordingExportSession::kTemporaryFolderPrefix, 0) == 0) return true;
    }
    return false;
  }

  std::shared_ptr<CaptureTransport> diagnostics = std::make_shared<CaptureTransport>();
  LogCapture log;
  test::DeviceWindowRig rig;
  ManualClock clock;
  std::vector<ProjectDocument> edited;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1709647629);
  RecordingWindowServices services{
      rig.recording.window.metrics,
      {rig.settings, [this]() -> std::optional<std::filesystem::path> { return videos(); }},
      {pool, clock, MainQueue::main()},
      clock,
      [this](ProjectDocument document) { edited.push_back(std::move(document)); },
      EditorServices::standardComposition,
      [this] { return now; }};
  std::filesystem::path movie;
  std::unique_ptr<RecordingWindow> window;
  std::vector<RecordingWindow*> completions;
};

TEST_F(RecordingWindowTest, ExportsBesideAThumbnailAndCompletesFifteenSecondsAfterSuccess) {
  RecordingWindow* shown = open();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->windowFlags() & Qt::Tool);
  EXPECT_TRUE(shown->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(shown->testAttribute(Qt::WA_TranslucentBackground));
  ASSERT_FALSE(shown->thumbnail().isNull());
  EXPECT_LE(shown->thumbnail().width(), 220);
  EXPECT_LE(shown->thumbnail().height(), 220);
  EXPECT_TRUE(shown->thumbnail().width() == 220 || shown->thumbnail().height() == 220);
  EXPECT_EQ(shown->view()->editButton()->toolTip(), "Edit this recording");
  ASSERT_NE(shown->exportSession(), nullptr);
  const auto target = shown->exportSession()->targetURL();
  EXPECT_EQ(target.parent_path(), videos() / "Rimlo");
  EXPECT_EQ(target.filename().string().rfind("Rimlo 2024-03-0", 0), 0u);

  ASSERT_TRUE(test::eventually([&] { return shown->exportSession()->result().isReady(); }, 120s));
  drainMainQueue();
  drainMainQueue();
  EXPECT_TRUE(std::filesystem::exists(target));
  clock.advance(14999ms);
  drainMainQueue();
  EXPECT_TRUE(completions.empty()) << "not before 15 s";
  clock.advance(1ms);
  drainMainQueue();
  drainMainQueue();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], shown);
  EXPECT_FALSE(shown->view()->isProgressShown());
  EXPECT_EQ(shown->view()->failureMark(), nullptr);
}

TEST_F(RecordingWindowTest, EditOpensTheEditorAtOnceAndAWindowReleasedFirstIsNotHandedOn) {
  RecordingWindow* shown = open();
  ASSERT_NE(shown, nullptr);
  shown->view()->editButton()->click();
  ASSERT_EQ(edited.size(), 1u) << "the editor opens at once";
  EXPECT_TRUE(completions.empty()) << "the completion comes later, on the main queue";
  drainMainQueue();
  EXPECT_EQ(completions.size(), 1u);

  // Released between the call and its turn: nothing reaches onComplete.
  shown->view()->editButton()->click();
  window.reset();
  drainMainQueue();
  EXPECT_EQ(completions.size(), 1u);
  EXPECT_EQ(edited.size(), 2u);
}

TEST_F(RecordingWindowTest, AFailedExportIsLoggedReportedAndMarkedOnceAndNeverCompletes) {
  // The export's name is taken by a folder that is not empty: the movie cannot be put in place.
  const auto blocked = videos() / "Rimlo" / recordingwindow::exportFilename(now);
  std::filesystem::create_directories(blocked);
  std::ofstream(blocked / "keep") << "x";
  RecordingWindow* shown = open();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(test::eventually([&] { return shown->view()->failureMark() != nullptr; }, 120s));
  EXPECT_FALSE(shown->view()->failureMark()->toolTip().isEmpty());
  EXPECT_EQ(log.count("Error during RecordingView exporting video"), 1u);
  EXPECT_EQ(errorReports(), 1);
  clock.advance(60s);
  drainMainQueue();
  EXPECT_TRUE(completions.empty());
  EXPECT_FALSE(shown->view()->isProgressShown());
  EXPECT_TRUE(std::filesystem::exists(blocked / "keep"));
}

// The window goes with its device window (a phone unplugged after Stop) while exporting: by then the
// raw movie is gone, so the export is the recording's only way out and carries on to the end.
TEST_F(RecordingWindowTest, AWindowReleasedWhileExportingStillPutsTheMovieInPlace) {
  RecordingWindow* shown = open();
  ASSERT_NE(shown, nullptr);
  const auto target = shown->exportSession()->targetURL();
  ASSERT_FALSE(shown->exportSession()->result().isReady()) << "a second of frames takes longer to encode";
  window.reset();
  ASSERT_TRUE(test::eventually([&] { return !exportFolderLeft(); }, 120s));
  EXPECT_TRUE(std::filesystem::exists(target)) << "the export was cancelled with its window";
}

TEST_F(RecordingWindowTest, AnUnresolvableFolderFailsTheOpeningWithoutAnExport) {
  services.recordings.moviesDirectory = [] { return std::nullopt; };
  movie = recordMovie({.framesPerSecond = 10, .sessionEnd = MediaTime(101, 1)});
  auto document = ProjectDocument::fromRecording(movie, environment());
  ASSERT_TRUE(test::eventually([&] { return document.isReady(); }, 30s));
  auto opened = RecordingWindow::open(document.get(), {}, services, nullptr);
  ASSERT_TRUE(test::eventually([&] { return opened.isReady(); }, 30s));
  EXPECT_THROW(opened.get(), RecordingDirectoryError);
  EXPECT_FALSE(std::filesystem::exists(videos() / "Rimlo"));
}

}  // namespace
}  // namespace rimlo
