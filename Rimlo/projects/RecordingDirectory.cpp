/*
 * Picks the folder that exports are written to. A bookmark in the settings is tried first; if
 * there is none or it cannot be used, a Rimlo folder in the user's movies location is taken and
 * created when missing. A FolderBookmarkError is logged and leads to the fallback, while trouble
 * with the fallback itself is thrown.
 */
#include "Rimlo/projects/RecordingDirectory.h"

#include <QStandardPaths>

#include "Rimlo/settings/SettingsKeys.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/logging/Logger.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/RecordingDirectory");
  return instance;
}

std::optional<SecurityScopedURL> bookmarkedFolder(const RecordingDirectory::Environment& environment) {
  const SettingsKeys keys;
  const auto data = keys.recordingExportDirectoryBookmark.read(environment.settings);
  // Having no bookmark stored is no error: the caller falls back without a log line.
  if (!data) return std::nullopt;
  FolderBookmark::Resolved resolved;
  try {
    resolved = FolderBookmark::resolve(*data, environment.writable);
    // A problem with a resolved folder is thrown here so that it shares the handler for a bookmark
    // that does not resolve.
    if (auto problem = FolderBookmark::error(resolved)) throw *problem;
  } catch (const FolderBookmarkError& error) {
    logger().error("Resolving the prefered recording directory failed: %@", std::string(error.what()));
    return std::nullopt;
  }
  if (resolved.isStale) {
    logger().info("Refreshing recordingExportDirectoryBookmark since it was reported stale.");
    try {
      keys.recordingExportDirectoryBookmark.write(environment.settings,
                                                  FolderBookmark::make(resolved.folder, environment.writable));
      logger().notice("Refreshed recordingExportDirectoryBookmark since it was reported stale.");
    } catch (const std::exception& error) {
      logger().error("Failed to refresh recordingExportDirectoryBookmark, it was reported as stale: %{public}@",
                     std::string(error.what()));
      Diagnostics::captureError(error);
    }
  }
  return SecurityScopedURL{resolved.folder, resolved.folder};
}

}  // namespace

SecurityScopedURL RecordingDirectory::resolve(const Environment& environment) {
  if (auto folder = bookmarkedFolder(environment)) return *folder;
  const auto movies = environment.moviesDirectory();
  if (!movies) throw RecordingDirectoryError(RecordingDirectoryError::Case::moviesDirectoryNotFound);
  const auto folder = *movies / "Rimlo";
  std::error_code error;
  // symlink_status looks at the entry itself, so a link named Rimlo counts as present even when
  // its target is gone, and nothing is created.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
    logger().info("Creating Rimlo folder in movies directory.");
    // A fresh account may have no Videos folder yet: it is made with ours, as the desktop would.
    std::filesystem::create_directories(folder);
    logger().notice("Created Rimlo folder in movies directory.");
  }
  // The scope is empty because this folder comes from no bookmark.
  return SecurityScopedURL{std::nullopt, folder};
}

std::optional<std::filesystem::path> RecordingDirectory::standardMoviesDirectory() {
  const auto locations = QStandardPaths::standardLocations(QStandardPaths::MoviesLocation);
  // An empty path counts as no location; joined with the folder name it would give the relative
  // path Rimlo, which depends on the current directory.
  if (locations.isEmpty() || locations.first().isEmpty()) return std::nullopt;
  return std::filesystem::path(locations.first().toStdString());
}

}  // namespace rimlo
