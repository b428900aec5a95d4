#pragma once
#include <filesystem>
#include <functional>
#include <optional>

#include "Rimlo/settings/FolderBookmark.h"
#include "Rimlo/settings/SecurityScopedURL.h"
#include "foundation/errors/ErrorTable.h"

namespace rimlo {

class UserDefaults;

class RecordingDirectoryError : public EnumeratedError {
 public:
  enum class Case { moviesDirectoryNotFound };
  static constexpr ErrorTable<Case, 1> kTable{"RecordingDirectoryError",
                                              {{Case::moviesDirectoryNotFound, "moviesDirectoryNotFound", {}, {}}}};

  explicit RecordingDirectoryError(Case errorCase) : EnumeratedError(kTable, errorCase), case_(errorCase) {}
  Case errorCase() const { return case_; }
  friend bool operator==(const RecordingDirectoryError& a, const RecordingDirectoryError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

// Where exports go: the folder the user picked (its bookmark under recordingExportDirectoryBookmark),
// else "Rimlo" in the user's Videos folder, made (with the Videos folder) when missing. Log lines go to
// "Rimlo/RecordingDirectory". Claiming access is the caller's, through SecurityScopedURL.
class RecordingDirectory {
 public:
  struct Environment {
    UserDefaults& settings;
    // The user's Videos folder (QStandardPaths' MoviesLocation: XDG_VIDEOS_DIR, else ~/Videos).
    std::function<std::optional<std::filesystem::path>()> moviesDirectory = standardMoviesDirectory;
    FolderBookmark::WritableProbe writable = FolderBookmark::isWritable;
  };

  // The bookmarked folder as both locations (a stale bookmark stored again first; a failed refresh
  // logged and reported, the folder still used); on any problem with the bookmark one error line and
  // the default folder with no scope, the bookmark kept. Throws RecordingDirectoryError
  // (moviesDirectoryNotFound) without a Videos folder, or the file system's error when "Rimlo" cannot
  // be made. Synchronous, any thread.
  static SecurityScopedURL resolve(const Environment& environment);
  static SecurityScopedURL resolve(UserDefaults& settings) { return resolve(Environment{settings}); }

  static std::optional<std::filesystem::path> standardMoviesDirectory();

  RecordingDirectory() = delete;
};

}  // namespace rimlo
