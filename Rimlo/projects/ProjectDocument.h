#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "Rimlo/projects/ProjectDocumentError.h"
#include "Rimlo/projects/ProjectFile.h"
#include "Rimlo/projects/WorkingCopy.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"
#include "foundation/threading/Future.h"
#include "media/composition/TrackComposition.h"

namespace rimlo {

// A project: one finished recording kept as a package, a folder "<name>.rimlo" with the two
// regular files "project.json" (the ProjectFile) and "recording.mov" (the movie as recorded).
// Other entries are ignored.
//
// A plain value; copies share the working copy, the asset and the recording task, none of which
// changes after the document is made, so copies may be used on any thread. What a document plays,
// composites and exports comes from its private working copy, never from the package or the file
// it was made from. Log lines go to "Rimlo/ProjectDocument".
class ProjectDocument {
 public:
  static constexpr const char* kContentType = "com.kestova.rimlo.project";
  static constexpr const char* kPackageExtension = "rimlo";
  static constexpr const char* projectFilename = "project.json";
  static constexpr const char* recordingFilename = "recording.mov";

  // Where documents put their working copies and run their loads (the pool, which must outlive
  // every document and recording made with it).
  struct Environment {
    Executor& loads;
    std::filesystem::path workingCopiesFolder = WorkingCopy::defaultFolder();
  };

  // The movie as an asset over the working copy, or for the empty document an empty composition.
  using RecordingAsset = std::variant<std::shared_ptr<const MovieAsset>, std::shared_ptr<const TrackComposition>>;

  // The empty document: finish special, no working copy, a one-second empty composition, and a
  // recording task that fails with ProjectDocumentError(invalidContent).
  ProjectDocument();

  // Reads the package at `package` as `contentType`. Only the two fixed entries are read, neither
  // may be a symbolic link, and a "project.json" over ProjectFile::kMaxBytes is refused unread.
  // Throws ProjectDocumentError(invalidContent) for another type, a root that is no folder, a record
  // that cannot be read or a movie entry that is missing or a link; the DecodingError of a record
  // that does not decode (before any working copy exists); WorkingCopyError(unsupportedInput) for a
  // movie entry that is no regular file; the copy's std::system_error. The movie is copied into a
  // working copy and its reading started; the reader's refusal surfaces in recordingTask().
  static ProjectDocument read(std::string_view contentType, const std::filesystem::path& package,
                              const Environment& environment);

  // A document of a finished movie at `recording`, which is left as it is: the movie is copied
  // and read back on the environment's executor; the finish is the movie's. Fails with the copy's
  // error or the reader's refusal, and then no working copy is left.
  static Future<ProjectDocument> fromRecording(std::filesystem::path recording, const Environment& environment);

  // Saves the document into `package` as `contentType`, never leaving a package half-written:
  // - `existingPackage` is `package` (the document was read from or saved there): only its
  //   "project.json" is replaced (written beside, synced, renamed over it); the movie is untouched;
  // - otherwise a new package is built in a hidden folder beside `package` (with the movie of
  //   `existingPackage` when given, else the working copy's), synced, and renamed into place; an
  //   item already at `package` is exchanged with it in one step and then removed.
  // Without any movie it logs and reports "Writing out ProjectDocument without a recording, working
  // copy missing." and writes only "project.json". Throws ProjectDocumentError(invalidContent) for
  // another type, or the file system's std::system_error; whatever was at `package` is then as it was.
  void write(std::string_view contentType, const std::filesystem::path& package,
             const std::optional<std::filesystem::path>& existingPackage = std::nullopt) const;

  // The record the editor edits.
  ProjectFile projectFile;

  const std::shared_ptr<const WorkingCopy>& recordingWorkingCopy() const { return workingCopy_; }
  const RecordingAsset& recordingAsset() const { return asset_; }
  // The one loading of the recording, started when the document was made; every caller gets the
  // same recording or the same error.
  const Future<ExternalDeviceRecording>& recordingTask() const { return recordingTask_; }

 private:
  ProjectDocument(ProjectFile file, std::shared_ptr<const WorkingCopy> workingCopy, RecordingAsset asset,
                  Future<ExternalDeviceRecording> recordingTask);

  std::shared_ptr<const WorkingCopy> workingCopy_;
  RecordingAsset asset_;
  Future<ExternalDeviceRecording> recordingTask_;
};

}  // namespace rimlo
