/*
 * Resolves the folder for exported recordings inside a temporary home, with a settings store of
 * its own. A stored bookmark is preferred; without a usable one the result is "Rimlo" in the
 * Videos folder, made when absent. A stale bookmark is still followed and is stored again when
 * possible. The tests judge this by the returned SecurityScopedURL, the log lines and the bookmark
 * bytes left in the settings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Rimlo/projects/RecordingDirectory.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/diagnostics/DiagnosticsTransport.h"
#include "foundation/logging/LogRouter.h"
#include "tests/Rimlo/projects/ProjectsTestSupport.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {
namespace {

using test::ScopedEnvironment;

// A private home with its Videos folder, and a settings store of the test's own.
class RecordingDirectoryTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so the temporary home already exists and
  // HOME already points to it.
  RecordingDirectoryTest() { std::filesystem::create_directories(home.path() / "Videos"); }

  std::filesystem::path defaultFolder() const { return home.path() / "Videos" / "Rimlo"; }
  std::filesystem::path chosen(const std::string& name) const {
    const auto folder = home.path() / name;
    std::filesystem::create_directory(folder);
    return folder;
  }
  // Deletes `folder` and makes it again: made first under another name, so surely another inode.
  static void remake(const std::filesystem::path& folder) {
    const auto fresh = folder.string() + ".new";
    std::filesystem::create_directory(fresh);
    // remove() takes an empty folder only and throws for a full one, so this helper suits folders
    // without contents.
    std::filesystem::remove(folder);
    std::filesystem::rename(fresh, folder);
  }
  // Writes the bytes unchecked, which lets a test store a broken bookmark as well.
  void store(const Bytes& bookmark) { keys.recordingExportDirectoryBookmark.write(settings, bookmark); }
  std::optional<Bytes> stored() const { return keys.recordingExportDirectoryBookmark.read(settings); }

  // The order of these members matters: both variables take their value from home, and settings
  // takes its path from store_, so each source is declared before its user.
  test::TemporaryFolder home;
  ScopedEnvironment homeVariable{"HOME", home.path().string()};
  ScopedEnvironment configVariable{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  test::TemporaryFolder store_;
  UserDefaults settings{store_.path()};
  const SettingsKeys keys;
};

TEST_F(RecordingDirectoryTest, TheDefaultFolderIsMadeOnceInVideos) {
  LogCapture log;
  const auto first = RecordingDirectory::resolve(settings);
  // The first field is empty for the default folder and holds the folder itself when it came from
  // a bookmark.
  EXPECT_EQ(first, (SecurityScopedURL{std::nullopt, defaultFolder()}));
  EXPECT_TRUE(std::filesystem::is_directory(defaultFolder()));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Creating Rimlo folder in movies directory.",
                                                      "Created Rimlo folder in movies directory."}));
  log.clear();
  // The folder exists by now, so nothing is created and nothing is logged.
  EXPECT_EQ(RecordingDirectory::resolve(settings), first);
  EXPECT_TRUE(log.messages().empty());
  // Falling back to the default does not store a bookmark for it.
  EXPECT_FALSE(stored());
}

TEST_F(RecordingDirectoryTest, WhatStandsAtTheDefaultPlaceOrIsMissingThere) {
  // A file named "Rimlo" is returned as it is.
  test::writeWholeFile(defaultFolder(), "not a folder");
  EXPECT_EQ(RecordingDirectory::resolve(settings).url, defaultFolder());
  EXPECT_TRUE(std::filesystem::is_regular_file(defaultFolder()));

  // No Videos folder at all: thrown, even without a bookmark.
  RecordingDirectory::Environment none{settings, [] { return std::optional<std::filesystem::path>(); }};
  try {
    RecordingDirectory::resolve(none);
    ADD_FAILURE() << "resolved";
  } catch (const RecordingDirectoryError& error) {
    EXPECT_EQ(error.errorCase(), RecordingDirectoryError::Case::moviesDirectoryNotFound);
  }
  // A Videos folder that is not there yet (a fresh account): made with "Rimlo" in it.
  const auto fresh = home.path() / "Fresh" / "Videos";
  RecordingDirectory::Environment absent{settings, [&] { return std::optional(fresh); }};
  EXPECT_EQ(RecordingDirectory::resolve(absent).url, fresh / "Rimlo");
  EXPECT_TRUE(std::filesystem::is_directory(fresh / "Rimlo"));
  // One that cannot be made (a file stands in its way): the file system's error.
  test::writeWholeFile(home.path() / "Blocked", "a file");
  // The parent of this path is a regular file, so no folder can be created below it.
  RecordingDirectory::Environment blocked{settings, [&] { return std::optional(home.path() / "Blocked" / "Videos"); }};
  EXPECT_THROW(RecordingDirectory::resolve(blocked), std::filesystem::filesystem_error);
}

TEST_F(RecordingDirectoryTest, ABookmarkedFolderIsUsedAndABrokenOneFallsBackKeepingTheSetting) {
  const auto exports = chosen("Exports");
  store(FolderBookmark::make(exports));
  // Kept for comparison: a failed resolve must leave the setting exactly as it was, not erase it
  // or point it to the default.
  const auto bookmark = stored();
  LogCapture log;
  EXPECT_EQ(RecordingDirectory::resolve(settings), (SecurityScopedURL{exports, exports}));
  EXPECT_TRUE(log.messages().empty());

  std::filesystem::remove(exports);
  EXPECT_EQ(RecordingDirectory::resolve(settings), (SecurityScopedURL{std::nullopt, defaultFolder()}));
  // Counted instead of comparing the whole log, because creating the default folder adds lines of
  // its own here.
  EXPECT_EQ(log.count("Resolving the prefered recording directory failed: "), 1u);
  EXPECT_EQ(stored(), bookmark);

  // Bytes that cannot be read as a bookmark take the same path as a bookmark whose folder is gone.
  store(Bytes{'{', 'x'});
  log.clear();
  EXPECT_EQ(RecordingDirectory::resolve(settings).url, defaultFolder());
  EXPECT_EQ(log.count("Resolving the prefered recording directory failed: "), 1u);
  EXPECT_EQ(stored(), (Bytes{'{', 'x'}));
}

TEST_F(RecordingDirectoryTest, AFolderMadeAgainIsStaleAndItsBookmarkStoredAgain) {
  const auto exports = chosen("Exports");
  // Made before the folder is replaced, so it describes the former folder while its path still
  // leads to the new one. That is what makes it stale.
  const auto old = FolderBookmark::make(exports);
  store(old);
  remake(exports);
  LogCapture log;
  EXPECT_EQ(RecordingDirectory::resolve(settings), (SecurityScopedURL{exports, exports}));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Refreshing recordingExportDirectoryBookmark since it was reported stale.",
                                      "Refreshed recordingExportDirectoryBookmark since it was reported stale."}));
  ASSERT_TRUE(stored());
  EXPECT_NE(*stored(), old);
  // The stored bookmark now describes the new folder, so the next resolve has nothing to refresh
  // and stays silent.
  EXPECT_FALSE(FolderBookmark::resolve(*stored()).isStale);
  log.clear();
  RecordingDirectory::resolve(settings);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(RecordingDirectoryTest, AStaleBookmarkThatCannotBeRefreshedIsStillUsedAndReported) {
  const auto exports = chosen("Exports");
  const auto old = FolderBookmark::make(exports);
  store(old);
  remake(exports);
  auto transport = std::make_shared<CaptureTransport>();
  Diagnostics::start([](DiagnosticsOptions&) {}, transport, Logger("test", "Diagnostics"));
  // Writable when resolved, not when the fresh bookmark is made: the refresh alone fails.
  int probes = 0;
  // The first probe sets the counter to 1 and answers true, so resolving succeeds. The second
  // makes it 2 and answers false, so no fresh bookmark can be made.
  RecordingDirectory::Environment environment{settings, RecordingDirectory::standardMoviesDirectory,
                                              [&](const std::filesystem::path&) { return ++probes == 1; }};
  LogCapture log;
  EXPECT_EQ(RecordingDirectory::resolve(environment), (SecurityScopedURL{exports, exports}));
  EXPECT_EQ(log.count("Failed to refresh recordingExportDirectoryBookmark, it was reported as stale: "), 1u);
  // The caller still gets the chosen folder, so the failed refresh shows only in the log and in
  // this one event.
  EXPECT_EQ(transport->events().size(), 1u);
  Diagnostics::stop();
  // The old bookmark survives the failed refresh. Losing it would send the next export to the
  // default folder.
  EXPECT_EQ(stored(), old);
}

}  // namespace
}  // namespace rimlo
