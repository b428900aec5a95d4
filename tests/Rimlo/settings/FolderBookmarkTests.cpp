#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Rimlo/settings/FolderBookmark.h"
#include "Rimlo/settings/SecurityScopedURL.h"
#include "tests/Rimlo/projects/ProjectsTestSupport.h"

namespace rimlo {
namespace {

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(FolderBookmarkTest, ABookmarkFindsItsFolderAndTellsWhatBecameOfIt) {
  test::TemporaryFolder folder;
  const auto exports = folder.path() / "Exports";
  std::filesystem::create_directory(exports);
  const auto always = [](const std::filesystem::path&) { return true; };
  const Bytes bookmark = FolderBookmark::make(exports / "." / "", always);

  const auto found = FolderBookmark::resolve(bookmark, always);
  EXPECT_EQ(found.folder, std::filesystem::canonical(exports));
  EXPECT_FALSE(found.isStale);
  EXPECT_EQ(found.problem, FolderBookmark::Problem::none);
  EXPECT_EQ(FolderBookmark::resolve(bookmark, [](const std::filesystem::path&) { return false; }).problem,
            FolderBookmark::Problem::notWritable);

  // Made again under the same name: another inode, so stale.
  std::filesystem::rename(exports, folder.path() / "Old");
  EXPECT_EQ(FolderBookmark::resolve(bookmark, always).problem, FolderBookmark::Problem::missing);
  std::filesystem::create_directory(folder.path() / "Exports.new");  // made while the old inode is still taken
  std::filesystem::rename(folder.path() / "Exports.new", exports);
  const auto remade = FolderBookmark::resolve(bookmark, always);
  EXPECT_TRUE(remade.isStale);
  EXPECT_EQ(remade.problem, FolderBookmark::Problem::none);
  std::filesystem::remove(exports);
  test::writeWholeFile(exports, "a file");
  EXPECT_EQ(FolderBookmark::resolve(bookmark, always).problem, FolderBookmark::Problem::notAFolder);
}

TEST(FolderBookmarkTest, MakingRefusesWhatCannotTakeExportsWithTheUsersText) {
  test::TemporaryFolder folder;
  test::writeWholeFile(folder.path() / "Notes", "x");
  std::filesystem::create_directory(folder.path() / "Locked");
  struct Case {
    std::filesystem::path path;
    FolderBookmarkError::Case failure;
    std::string text;
  };
  const Case cases[] = {
      {folder.path() / "Exports", FolderBookmarkError::Case::missing, "\u201cExports\u201d does not exist."},
      {folder.path() / "Notes", FolderBookmarkError::Case::notAFolder, "\u201cNotes\u201d is not a folder."},
      {folder.path() / "Locked", FolderBookmarkError::Case::notWritable,
       "Rimlo may not write into \u201cLocked\u201d."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      FolderBookmark::make(c.path, [](const std::filesystem::path&) { return false; });
      ADD_FAILURE() << "made";
    } catch (const FolderBookmarkError& error) {
      EXPECT_EQ(error.errorCase(), c.failure);
      EXPECT_EQ(error.errorDescription(), c.text);
    }
  }
}

TEST(FolderBookmarkTest, StoredDataIsReadStrictly) {
  const std::string cases[] = {
      "",
      "{not json",
      R"({"version":2,"path":"/tmp","device":1,"inode":2})",
      R"({"version":"1","path":"/tmp","device":1,"inode":2})",
      R"({"version":1,"path":"tmp","device":1,"inode":2})",
      R"({"version":1,"device":1,"inode":2})",
      R"({"version":1,"path":"/tmp","device":-1,"inode":2})",
      R"({"version":1,"path":"/tmp","device":1})",
      R"({"version":1,"path":{"nested":"/tmp"},"device":1,"inode":2})",
      R"([1])",
      R"({"version":1,"path":"/tmp","device":1,"inode":2,"pad":")" + std::string(5000, 'x') + "\"}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    try {
      FolderBookmark::resolve(bytesOf(text));
      ADD_FAILURE() << "resolved";
    } catch (const FolderBookmarkError& error) {
      EXPECT_EQ(error.errorCase(), FolderBookmarkError::Case::damaged);
    }
  }
}

class CountingAccess final : public ScopedAccess {
 public:
  explicit CountingAccess(bool grants) : grants_(grants) {}
  bool startAccessing(const std::filesystem::path& location) override {
    started.push_back(location);
    return grants_;
  }
  void stopAccessing(const std::filesystem::path& location) override { stopped.push_back(location); }
  std::vector<std::filesystem::path> started, stopped;

 private:
  bool grants_;
};

TEST(SecurityScopedURLTest, AccessIsClaimedOnlyWithAScopeAndGivenBackOnlyWhenGranted) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> scope;
    bool grants;
    bool throws;
    std::size_t starts, stops;
  };
  const Case cases[] = {
      {"no scope", std::nullopt, true, false, 0, 0},
      {"granted", "/exports", true, false, 1, 1},
      {"refused", "/exports", false, false, 1, 0},
      {"granted, the work throws", "/exports", true, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAccess access(c.grants);
    const SecurityScopedURL location{c.scope, "/exports/Clip.mp4"};
    std::filesystem::path given;
    const auto work = [&](const std::filesystem::path& url) {
      given = url;
      if (c.throws) throw std::runtime_error("work failed");
      return 42;
    };
    if (c.throws) {
      EXPECT_THROW(location.withAccess(access, work), std::runtime_error);
    } else {
      EXPECT_EQ(location.withAccess(access, work), 42);
    }
    EXPECT_EQ(given, "/exports/Clip.mp4");
    EXPECT_EQ(access.started.size(), c.starts);
    EXPECT_EQ(access.stopped.size(), c.stops);
    for (const auto& stopped : access.stopped) EXPECT_EQ(stopped, "/exports");
  }
}

}  // namespace
}  // namespace rimlo
