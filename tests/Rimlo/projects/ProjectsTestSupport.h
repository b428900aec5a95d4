#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Rimlo/projects/ProjectDocument.h"
#include "foundation/threading/BackgroundPool.h"
#include "tests/support/RecordedMovieFixture.h"
#include "tests/support/TestSupport.h"

namespace rimlo::test {

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every item under `folder` (relative path to its bytes; folders as "<dir>"), for byte-for-byte checks.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> items;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto relative = std::filesystem::relative(it->path(), folder).string();
    items[relative] = it->is_directory() ? "<dir>" : readWholeFile(it->path());
  }
  return items;
}

inline std::size_t entriesIn(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

// A folder of the test's own with recorded movies, packages and the working copies.
class ProjectsTest : public ::testing::Test {
 protected:
  // Readings a test never awaited end before the pool stops.
  ~ProjectsTest() override { pool.waitUntilIdle(std::chrono::seconds(60)); }

  std::filesystem::path recordMovie(RecordedMovieFixtureOptions options = {}) {
    const auto path = folder.path() / ("movie" + std::to_string(++movies) + ".mov");
    writeRecordedMovieFixture(path, options);
    return path;
  }

  // A package "<name>.rimlo" with `record` as "project.json" and a copy of `movie`, each when given.
  std::filesystem::path makePackage(const std::string& name, const std::optional<std::string>& record,
                                    const std::optional<std::filesystem::path>& movie) {
    const auto package = folder.path() / (name + ".rimlo");
    std::filesystem::create_directory(package);
    if (record) writeWholeFile(package / "project.json", *record);
    if (movie) std::filesystem::copy_file(*movie, package / "recording.mov");
    return package;
  }

  std::filesystem::path workingCopies() const { return folder.path() / "working copies"; }
  ProjectDocument::Environment environment() { return {pool, workingCopies()}; }

  BackgroundPool pool{2, 16};
  TemporaryFolder folder;
  int movies = 0;
};

}  // namespace rimlo::test
