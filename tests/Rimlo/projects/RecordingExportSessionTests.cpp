#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStandardPaths>

#include <future>
#include <vector>

#include "Rimlo/projects/DeviceFrameLayout.h"
#include "Rimlo/projects/RecordingExportSession.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/Rimlo/projects/ProjectsTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace rimlo {
namespace {

using test::entriesIn;
using test::readWholeFile;
using test::writeWholeFile;

// A 3-second recording composited small, exported into a folder of exports.
class RecordingExportSessionTest : public test::ProjectsTest {
 protected:
  RecordingExportSessionTest() {
    test::RecordedMovieFixtureOptions options;
    options.sessionEnd = MediaTime(103, 1);
    movie = recordMovie(options);
    std::filesystem::create_directory(exports());
  }

  std::filesystem::path exports() const { return folder.path() / "Exports"; }

  Composition composition() {
    const auto recording = ExternalDeviceRecording::load(MovieAsset::atPath(movie, pool)).get();
    return Composition(recording,
                       makeDeviceFrameLayout(recording, recording.deviceFinish(), std::nullopt, 160, 1.0 / 3));
  }

  std::shared_ptr<RecordingExportSession> start(const std::filesystem::path& target, Clock& clock = Clock::system()) {
    return RecordingExportSession::make(composition(), SecurityScopedURL{std::nullopt, target}, nullptr,
                                        {pool, clock, MainQueue::main(), inFlight});
  }

  // Counts each export from its start to its outcome (quitting waits for them).
  WorkInFlight inFlight;

  // Waits for the outcome on the main loop (progress is published through it).
  static std::exception_ptr awaitOutcome(const Future<void>& result) {
    EXPECT_TRUE(test::eventually([&] { return result.isReady(); }, std::chrono::seconds(120)));
    drainMainQueue();
    return result.error();
  }

  bool hasTemporaryFolder() const {
    for (const auto& entry : std::filesystem::directory_iterator(exports()))
      if (entry.path().filename().string().starts_with(RecordingExportSession::kTemporaryFolderPrefix)) return true;
    return false;
  }

  std::filesystem::path movie;
};

std::string probeTags(const std::filesystem::path& file) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1",
                          QString::fromStdString(file.string())});
  probe.waitForFinished(30000);
  return probe.readAllStandardOutput().toStdString();
}

TEST_F(RecordingExportSessionTest, ACompletedExportPutsOneTaggedMovieAtTheTargetAndNothingBesideIt) {
  struct Case {
    const char* name;
    const char* target;
    std::optional<std::string> existing;
  };
  const Case cases[] = {
      {"a new file", "Rimlo 2024-01-02 at 10.11.12.mp4", std::nullopt},
      {"over an existing file", "Clip.mp4", "the user's old clip"},
      {"a target without an extension", "Clip", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = exports() / c.target;
    if (c.existing) writeWholeFile(target, *c.existing);
    const auto entriesBefore = entriesIn(exports());
    LogCapture log;
    auto session = start(target);
    EXPECT_EQ(session->targetURL(), target);
    EXPECT_EQ(inFlight.count(), 1);
    // Several waits, before and after the end, get the one outcome.
    std::vector<std::future<bool>> waits;
    for (int i = 0; i < 3; ++i) {
      waits.push_back(std::async(std::launch::async, [result = session->result()] {
        result.get();
        return true;
      }));
    }
    EXPECT_EQ(awaitOutcome(session->result()), nullptr);
    EXPECT_TRUE(session->isCompleted());
    EXPECT_EQ(inFlight.count(), 0);
    for (auto& wait : waits) EXPECT_TRUE(wait.get());
    EXPECT_NO_THROW(session->result().get());
    EXPECT_EQ(session->progress().get(), 1.0);
    EXPECT_FALSE(hasTemporaryFolder());
    EXPECT_EQ(entriesIn(exports()), entriesBefore + (c.existing ? 0 : 1));
    EXPECT_EQ(readWholeFile(target).substr(4, 4), "ftyp");
    if (!QStandardPaths::findExecutable("ffprobe").isEmpty()) {
      const auto tags = probeTags(target);
      EXPECT_NE(tags.find("com.apple.quicktime.author=Rimlo"), std::string::npos) << tags;
      EXPECT_NE(tags.find("com.apple.quicktime.software=Rimlo"), std::string::npos) << tags;
    }
    for (const char* line :
         {"Setting up AVAssetExportSession.", "Setup of AVAssetExportSession completed.", "Exporting composition.",
          "Exported composition.", "Moving export file from temporary location to target URL.",
          "Moved export file from temporary location to target URL."})
      EXPECT_TRUE(log.contains(line, "Rimlo/RecordingExportSession")) << line;
  }
}

TEST_F(RecordingExportSessionTest, CancellingOrReleasingMidwayLeavesTheTargetAsItWas) {
  const auto target = exports() / "Clip.mp4";
  writeWholeFile(target, "the user's old clip");
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "cancelled");
    LogCapture log;
    auto session = start(target);
    const auto result = session->result();
    ASSERT_TRUE(test::eventually([&] { return session->progress().get() > 0; }, std::chrono::seconds(60)));
    auto& progress = session->progress();
    if (release) {
      session.reset();
    } else {
      result.cancel();
    }
    const auto outcome = awaitOutcome(result);
    EXPECT_THROW(std::rethrow_exception(outcome), CancelledError);
    EXPECT_TRUE(log.contains("Export cancelled."));
    if (!release) {
      EXPECT_EQ(progress.get(), 1.0);
      EXPECT_FALSE(session->isCompleted());
    }
    EXPECT_EQ(readWholeFile(target), "the user's old clip");
    EXPECT_FALSE(hasTemporaryFolder());
  }
}

TEST_F(RecordingExportSessionTest, ProgressIsPolledEveryTenthOfASecondOfItsClock) {
  ManualClock clock;
  std::vector<double> published;
  auto session = start(exports() / "Clip.mp4", clock);
  const auto subscription = session->progress().onChange([&](const double& value) { published.push_back(value); });
  drainMainQueue();
  EXPECT_EQ(published.size(), 1u);  // the first poll, at once
  drainMainQueue();
  EXPECT_EQ(published.size(), 1u);
  // Each tenth of a second one more value; nothing in between. The export's end (1.0) may come
  // at any moment and ends the check.
  std::size_t steps = 0;
  const auto ended = [&] { return !published.empty() && published.back() == 1.0; };
  while (!ended()) {
    const auto before = published.size();
    clock.advance(std::chrono::milliseconds(99));
    drainMainQueue();
    if (ended()) break;
    EXPECT_EQ(published.size(), before);
    clock.advance(std::chrono::milliseconds(1));
    drainMainQueue();
    if (ended()) break;
    EXPECT_EQ(published.size(), before + 1);
    ++steps;
  }
  awaitOutcome(session->result());
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(published.begin(), published.end()));
  EXPECT_GT(steps, 1u);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(RecordingExportSessionTest, AFullDiskOrAKilledExportLeavesTheTargetAndTheNextExportCleansUp) {
  const auto target = exports() / "Clip.mp4";
  writeWholeFile(target, "the user's old clip");
  {
    test::ChildProcess child;
    ASSERT_TRUE(child.start(
        RIMLO_PROJECTS_CHILD,
        {"export", QString::fromStdString(movie.string()), QString::fromStdString(target.string()), "limit", "4096"},
        QProcessEnvironment::systemEnvironment()));
    const auto line = child.waitForLine("failed ", std::chrono::seconds(120));
    ASSERT_TRUE(line);
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(readWholeFile(target), "the user's old clip");
    EXPECT_FALSE(hasTemporaryFolder());
  }
  {
    test::ChildProcess child;
    ASSERT_TRUE(child.start(RIMLO_PROJECTS_CHILD,
                            {"export", QString::fromStdString(movie.string()), QString::fromStdString(target.string())},
                            QProcessEnvironment::systemEnvironment()));
    ASSERT_TRUE(child.waitForLine("exporting", std::chrono::seconds(120)));
    ASSERT_EQ(::kill(static_cast<pid_t>(child.pid()), SIGKILL), 0);
    child.waitForExit(std::chrono::seconds(30));
  }
  EXPECT_EQ(readWholeFile(target), "the user's old clip");
  EXPECT_TRUE(hasTemporaryFolder());
  // A running export's folder is kept; the killed one's goes.
  auto running = start(exports() / "Other.mp4");
  std::size_t temporary = 0;
  for (const auto& entry : std::filesystem::directory_iterator(exports()))
    temporary += entry.path().filename().string().starts_with(RecordingExportSession::kTemporaryFolderPrefix);
  EXPECT_EQ(temporary, 1u);
  RecordingExportSession::removeAbandonedTemporaryFolders(exports());
  EXPECT_TRUE(hasTemporaryFolder());
  EXPECT_EQ(awaitOutcome(running->result()), nullptr);
  EXPECT_FALSE(hasTemporaryFolder());
  EXPECT_EQ(readWholeFile(target), "the user's old clip");
}

}  // namespace
}  // namespace rimlo
