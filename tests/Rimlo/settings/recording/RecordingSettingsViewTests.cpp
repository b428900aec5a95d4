#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>
#include <cstdlib>
#include <fstream>
#include <set>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/recording/RecordingSettingsView.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/TestSupport.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {
namespace {

using test::ScopedEnvironment;

// A private home with its Videos folder, a store of the test's own, a desktop that keeps what it
// is asked to open and a dialog that answers when the test says.
class RecordingPaneTest : public ::testing::Test {
 protected:
  RecordingPaneTest() {
    std::filesystem::create_directories(videos());
    keys.enableBeta.write(settings, true);
    changes = settings.onChange([this](const std::string& key) {
      if (key == keys.recordingExportDirectoryBookmark.key()) ++bookmarkWrites;
    });
  }

  std::filesystem::path videos() const { return home.path() / "Videos"; }
  std::filesystem::path defaultFolder() const { return videos() / "Rimlo"; }
  std::filesystem::path chosen(const std::string& name) const {
    const auto folder = home.path() / name;
    std::filesystem::create_directories(folder);
    return folder;
  }
  std::unique_ptr<RecordingSettingsView> makePane() {
    RecordingDirectory::Environment recordings{settings};
    recordings.moviesDirectory = [this] { return movies; };
    recordings.writable = [this](const std::filesystem::path& folder) { return !unwritable.contains(folder); };
    RecordingSettingsServices services{recordings, desktop};
    services.openPanel = [this](const OpenPanelOptions&, std::function<void(const OpenPanelResult&)> completion) {
      pending = std::move(completion);
    };
    auto pane = std::make_unique<RecordingSettingsView>(services);
    drainMainQueue();
    bookmarkWrites = 0;
    return pane;
  }
  // Picks `folder` in the pane's dialog, as the user would, and lets the pane settle.
  void pick(RecordingSettingsView& pane, const std::filesystem::path& folder) {
    pane.picker()->chooseDirectory();
    ASSERT_TRUE(pending);
    auto completion = std::move(pending);
    pending = nullptr;
    completion(OpenPanelResult{OpenPanelResponse::ok, {folder}});
    drainMainQueue();
  }
  std::optional<std::filesystem::path> storedFolder() const {
    const auto data = keys.recordingExportDirectoryBookmark.read(settings);
    if (!data) return std::nullopt;
    return FolderBookmark::resolve(*data).folder;
  }
  std::optional<Bytes> stored() const { return keys.recordingExportDirectoryBookmark.read(settings); }
  void store(const Bytes& data) {
    keys.recordingExportDirectoryBookmark.write(settings, data);
    drainMainQueue();
  }
  static QString shownMessage(const RecordingSettingsView& pane) {
    return pane.messageLabel()->isVisibleTo(&pane) ? pane.messageLabel()->text() : QString();
  }
  static std::vector<std::pair<LogLevel, std::string>> paneLines(const LogCapture& log) {
    std::vector<std::pair<LogLevel, std::string>> lines;
    for (const auto& entry : log.entries()) {
      if (entry.category == "Rimlo/RecordSettingsView") lines.emplace_back(entry.level, entry.message);
    }
    return lines;
  }

  test::TemporaryFolder home;
  ScopedEnvironment homeVariable{"HOME", home.path().string()};
  ScopedEnvironment configVariable{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  test::TemporaryFolder store_;
  UserDefaults settings{store_.path()};
  const SettingsKeys keys;
  ScriptedDesktopServices desktop;
  std::optional<std::filesystem::path> movies = videos();
  std::set<std::filesystem::path> unwritable;
  std::function<void(const OpenPanelResult&)> pending;
  int bookmarkWrites = 0;
  Subscription changes;
};

TEST_F(RecordingPaneTest, WithBetaOffOnlyTheNoticeShowsAndBookmarkChangesAreNotFollowed) {
  keys.enableBeta.write(settings, false);
  const auto pane = makePane();
  EXPECT_TRUE(pane->betaNotice()->isVisibleTo(pane.get()));
  EXPECT_EQ(pane->betaNotice()->text(), "Recording is only enabled in beta.");
  EXPECT_FALSE(pane->controls()->isVisibleTo(pane.get()));
  EXPECT_EQ(pane->selectedDirectory(), defaultFolder());

  const auto exports = chosen("Exports");
  LogCapture log;
  store(FolderBookmark::make(exports));
  EXPECT_EQ(pane->selectedDirectory(), defaultFolder());
  EXPECT_TRUE(paneLines(log).empty());

  // Turned on, the pane shows its controls and follows the next change.
  keys.enableBeta.write(settings, true);
  drainMainQueue();
  EXPECT_FALSE(pane->betaNotice()->isVisibleTo(pane.get()));
  EXPECT_TRUE(pane->controls()->isVisibleTo(pane.get()));
}

TEST_F(RecordingPaneTest, WithoutABookmarkTheDefaultFolderShowsAndNothingIsStored) {
  const auto pane = makePane();
  EXPECT_EQ(pane->selectedDirectory(), defaultFolder());
  EXPECT_EQ(pane->picker()->currentText(), "Rimlo");
  EXPECT_TRUE(std::filesystem::is_directory(defaultFolder()));
  EXPECT_FALSE(stored());
  EXPECT_EQ(shownMessage(*pane), QString());
  EXPECT_TRUE(pane->revealButton()->isEnabled());
  EXPECT_EQ(pane->revealButton()->toolTip(), "Show in file manager");
  pane->revealButton()->click();
  EXPECT_EQ(desktop.openedUrls(),
            (std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(defaultFolder().string()))}));
}

TEST_F(RecordingPaneTest, APickStoresItsBookmarkWithBothLinesAndSettlesWithOneWrite) {
  const auto pane = makePane();
  const auto exports = chosen("Exports");
  LogCapture log;
  pick(*pane, exports);
  EXPECT_EQ(storedFolder(), exports);
  EXPECT_EQ(bookmarkWrites, 1);
  EXPECT_EQ(pane->selectedDirectory(), exports);
  EXPECT_EQ(pane->picker()->currentText(), "Exports");
  const auto lines = paneLines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            std::pair(LogLevel::info, "Updating prefered recording directory bookmark to URL: " + exports.string()));
  EXPECT_EQ(lines[1],
            std::pair(LogLevel::notice, "Updated prefered recording directory bookmark to URL: " + exports.string()));
  for (const auto& entry : log.entries()) {
    if (entry.category == "Rimlo/RecordSettingsView") {
      EXPECT_EQ(entry.privateRanges.size(), 1u) << entry.message;
    }
  }
}

TEST_F(RecordingPaneTest, StoringNoFolderRemovesTheBookmarkThenTheDefaultIsShownAndStored) {
  const auto exports = chosen("Exports");
  store(FolderBookmark::make(exports));
  const auto pane = makePane();
  EXPECT_EQ(pane->selectedDirectory(), exports);
  LogCapture log;
  pane->storeDirectoryBookmark(std::nullopt);
  const auto lines = paneLines(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].second, "Updating prefered recording directory bookmark to URL: nil");
  EXPECT_EQ(lines[1].second, "Updated prefered recording directory bookmark to URL: nil");
  EXPECT_FALSE(stored());
  drainMainQueue();
  EXPECT_EQ(pane->selectedDirectory(), defaultFolder());
  EXPECT_EQ(storedFolder(), defaultFolder());
}

TEST_F(RecordingPaneTest, APickThatCannotBeKeptSaysWhyKeepsTheSettingAndReturnsThePicker) {
  const auto exports = chosen("Exports");
  store(FolderBookmark::make(exports));
  const auto pane = makePane();
  const auto before = stored();
  const auto locked = chosen("Locked");
  unwritable.insert(locked);
  LogCapture log;
  pick(*pane, locked);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(bookmarkWrites, 0);
  EXPECT_EQ(pane->selectedDirectory(), exports);
  EXPECT_EQ(pane->picker()->selection(), exports);
  EXPECT_EQ(pane->picker()->currentText(), "Exports");
  EXPECT_EQ(shownMessage(*pane), "Rimlo may not write into \u201cLocked\u201d.");
  EXPECT_EQ(log.count("Failed to create bookmark for user selected recording directory: "), 1u);
  EXPECT_EQ(log.count("Updated prefered recording directory bookmark"), 0u);
}

TEST_F(RecordingPaneTest, WithoutABookmarkARefusedPickReturnsToTheDefaultAndStoresNothing) {
  const auto pane = makePane();
  const auto locked = chosen("Locked");
  unwritable.insert(locked);
  pick(*pane, locked);
  EXPECT_FALSE(stored());
  EXPECT_EQ(pane->picker()->selection(), defaultFolder());
  EXPECT_EQ(shownMessage(*pane), "Rimlo may not write into \u201cLocked\u201d.");
  // The picker works on: another pick is kept.
  const auto exports = chosen("Exports");
  pick(*pane, exports);
  EXPECT_EQ(storedFolder(), exports);
  EXPECT_EQ(shownMessage(*pane), QString());
}

TEST_F(RecordingPaneTest, AFolderInUseOtherThanTheChosenOneIsSaidAndTheBookmarkKept) {
  const auto exports = chosen("Exports");
  store(FolderBookmark::make(exports));
  const auto bookmark = stored();
  const auto pane = makePane();
  EXPECT_EQ(shownMessage(*pane), QString());

  const QString gone =
      "\u201cExports\u201d is not available; recordings go to \u201cRimlo\u201d in Videos until it is back.";
  std::filesystem::remove(exports);
  pane->resolveDefaultDirectory();
  drainMainQueue();
  EXPECT_EQ(pane->selectedDirectory(), defaultFolder());
  EXPECT_EQ(shownMessage(*pane), gone);
  EXPECT_EQ(stored(), bookmark);

  // Back (made again, so stale: the resolver stores it afresh); the message goes.
  std::filesystem::create_directory(home.path() / "Exports.new");
  std::filesystem::rename(home.path() / "Exports.new", exports);
  pane->resolveDefaultDirectory();
  drainMainQueue();
  EXPECT_EQ(pane->selectedDirectory(), exports);
  EXPECT_EQ(shownMessage(*pane), QString());
  EXPECT_EQ(storedFolder(), exports);

  // A pane made while the folder is gone says so at once; the folder's watch says it when it goes.
  std::filesystem::remove(exports);
  const auto later = makePane();
  EXPECT_EQ(shownMessage(*later), gone);
  std::filesystem::create_directory(exports);
  later->resolveDefaultDirectory();
  ASSERT_EQ(shownMessage(*later), QString());
  std::filesystem::remove(exports);
  EXPECT_TRUE(test::eventually([&] { return shownMessage(*later) == gone; }));
}

TEST_F(RecordingPaneTest, DamagedForeignOrOversizedBookmarksFallBackWithTheMessage) {
  const std::string cases[] = {
      "{x",
      R"({"version":2,"path":"/tmp","device":1,"inode":2})",
      R"({"version":1,"path":"relative","device":1,"inode":2})",
      std::string(5 * 1024, ' ') + R"({"version":1,"path":"/tmp","device":1,"inode":2})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    const Bytes data(text.begin(), text.end());
    store(data);
    const auto pane = makePane();
    EXPECT_EQ(pane->selectedDirectory(), defaultFolder());
    EXPECT_EQ(shownMessage(*pane),
              "The chosen folder can\u2019t be found again; recordings go to \u201cRimlo\u201d in Videos.");
    pane->resolveDefaultDirectory();
    drainMainQueue();
    EXPECT_EQ(stored(), data);
  }
}

TEST_F(RecordingPaneTest, WithoutAFolderTheRevealButtonIsOffAndAFailedResolveKeepsTheSelection) {
  movies.reset();
  const auto pane = makePane();
  EXPECT_EQ(pane->selectedDirectory(), std::nullopt);
  EXPECT_EQ(pane->picker()->currentText(), "No selection");
  EXPECT_FALSE(pane->revealButton()->isEnabled());
  pane->revealButton()->click();
  EXPECT_TRUE(desktop.openedUrls().empty());

  const auto exports = chosen("Exports");
  pick(*pane, exports);
  EXPECT_EQ(pane->selectedDirectory(), exports);
  EXPECT_TRUE(pane->revealButton()->isEnabled());
  std::filesystem::remove(exports);
  LogCapture log;
  pane->resolveDefaultDirectory();
  EXPECT_EQ(log.count("Failed to resolve default recording directory: "), 1u);
  EXPECT_EQ(pane->selectedDirectory(), exports);
}

}  // namespace
}  // namespace rimlo
