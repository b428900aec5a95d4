#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/threading/Executor.h"
#include "media/asset/MovieAsset.h"

namespace rimlo {

// A document's private copy of its movie: the movie copied into a fresh folder of its own
// (mode 0700) under the working-copies folder, so that nothing the document plays or exports ever
// reads the package or the file it was made from. When the last holder lets go, the folder goes
// with everything in it ("Working copy deinitializing, ..."; a failure is logged only).
//
// Held by shared_ptr: by every copy of its document, its asset and through that every recording
// read from it. Immutable; any thread. The folder is removed on the thread that lets go last.
class WorkingCopy {
 public:
  // The copy's file name, whatever the source was called: a package is outside input, and only
  // this name is ever put in the folder.
  static constexpr const char* kFilename = "recording.mov";

  // Copies the regular file at `source` (a reflink where the file system allows, else a plain
  // copy) into a new folder under `workingCopiesFolder`, which is made (0700) when missing.
  // Throws std::system_error (a symbolic link or other non-regular source is refused with ELOOP
  // or EINVAL); then no folder is left behind.
  static std::shared_ptr<const WorkingCopy> copying(const std::filesystem::path& source,
                                                    const std::filesystem::path& workingCopiesFolder);
  ~WorkingCopy();
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

  const std::filesystem::path& itemReplacementDirectory() const { return folder_; }
  const std::string& originalFilename() const { return filename_; }
  std::filesystem::path fileURL() const { return folder_ / filename_; }

  // $XDG_CACHE_HOME/Rimlo/WorkingCopies (~/.cache when unset).
  static std::filesystem::path defaultFolder();

 private:
  WorkingCopy(std::filesystem::path folder, std::string filename);

  const std::filesystem::path folder_;
  const std::string filename_;
};

// The movie asset over a working copy, holding the copy for as long as the asset or anything
// made from it (its tracks, a recording, a composition of them) lives. Loads run on `loads`, which must outlive them.
class WorkingCopyAsset {
 public:
  static std::shared_ptr<const MovieAsset> make(std::shared_ptr<const WorkingCopy> workingCopy, Executor& loads);
};

}  // namespace rimlo
