#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "foundation/Bytes.h"
#include "foundation/errors/ErrorTable.h"

namespace rimlo {

// Why a folder cannot be remembered or found again. The error description is the user's text,
// naming the folder: "“Exports” does not exist.", "“Exports” is not a folder.", "Rimlo may not
// write into “Exports”."; damaged: the stored data cannot be read.
class FolderBookmarkError : public EnumeratedError {
 public:
  enum class Case { missing, notAFolder, notWritable, damaged };
  static constexpr ErrorTable<Case, 4> kTable{"FolderBookmarkError",
                                              {
                                                  {Case::missing, "missing", {}, {}},
                                                  {Case::notAFolder, "notAFolder", {}, {}},
                                                  {Case::notWritable, "notWritable", {}, {}},
                                                  {Case::damaged, "damaged", {}, {}},
                                              }};

  FolderBookmarkError(Case errorCase, std::string userText)
      : EnumeratedError(kTable, errorCase, userText), case_(errorCase), userText_(std::move(userText)) {}
  Case errorCase() const { return case_; }
  std::optional<std::string> errorDescription() const override { return userText_; }

 private:
  Case case_;
  std::string userText_;
};

// What a folder bookmark is on Linux: the folder's canonical path with the device and inode it had
// when chosen, as UTF-8 JSON `{"version":1,"path":"/abs/canonical","device":N,"inode":N}`. Stored
// under the settings key recordingExportDirectoryBookmark. Pure functions over the file system;
// any thread.
class FolderBookmark {
 public:
  static constexpr std::size_t kMaxBytes = 4096;

  // Whether this program may write into a folder (access(2) with W_OK). A seam, since a root
  // test run may write anywhere.
  using WritableProbe = std::function<bool(const std::filesystem::path&)>;
  static bool isWritable(const std::filesystem::path& folder);

  enum class Problem { none, missing, notAFolder, notWritable };
  struct Resolved {
    std::filesystem::path folder;
    // The path now names another folder than the one chosen (device or inode differ, as after a
    // folder deleted and made again): the caller stores a fresh bookmark.
    bool isStale = false;
    Problem problem = Problem::none;
  };

  // The bookmark of `folder`, canonicalised. Throws FolderBookmarkError: missing, notAFolder,
  // notWritable (through `writable`).
  static Bytes make(const std::filesystem::path& folder, const WritableProbe& writable = isWritable);
  // Reads stored data strictly (at most kMaxBytes, version 1, an absolute path, both numbers) and
  // looks at the folder. Throws FolderBookmarkError(damaged) for data it cannot read.
  static Resolved resolve(const Bytes& data, const WritableProbe& writable = isWritable);

  // The error a resolved bookmark's problem stands for (none for Problem::none).
  static std::optional<FolderBookmarkError> error(const Resolved& resolved);
};

}  // namespace rimlo
