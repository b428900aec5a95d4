#pragma once
#include <filesystem>
#include <string_view>

// File steps that never leave a half-written file where a user's file was: new files are written
// beside their place, synced and renamed over it. Each throws std::system_error with the failing
// call's errno and the path; any thread.
namespace rimlo::safe_files {

// A new folder "<parent>/<prefix>XXXXXX" (mkdtemp), mode 0700, on the file system of `parent`.
std::filesystem::path makeTemporaryFolder(const std::filesystem::path& parent, std::string_view prefix);

// Copies the regular file `source` into the new file `target` (which must not exist), with a
// reflink where the file system shares extents, else in kernel copies; then syncs it. A source that
// is a symbolic link or no regular file is refused (ELOOP, EINVAL). On failure `target` is removed.
void copyFile(const std::filesystem::path& source, const std::filesystem::path& target);

// Puts `bytes` at `target`: written into a hidden temporary file beside it, synced, renamed over
// it and the folder synced. On failure the old file is as it was and the temporary file removed.
void replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Moves `from` to `to`, which must not exist (renameat2 RENAME_NOREPLACE), and syncs the folder.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps the two items in one step (renameat2 RENAME_EXCHANGE) and syncs the folder.
void exchange(const std::filesystem::path& a, const std::filesystem::path& b);

void syncPath(const std::filesystem::path& path);

}  // namespace rimlo::safe_files
