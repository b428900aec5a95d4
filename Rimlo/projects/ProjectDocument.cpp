/*
 * Turns a project package on disk into a document and back. Reading and importing both copy the
 * movie first and build the asset and its loading on that copy, so later changes to the source do
 * not reach an open document. Saving either replaces just the record inside the same package or
 * builds a whole package in a staging folder and moves it into place, so a failure part-way leaves
 * the target as it was.
 */
#include "Rimlo/projects/ProjectDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "Rimlo/projects/SafeFiles.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/encoding/DecodingError.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/ProjectDocument");
  return instance;
}

[[noreturn]] void refuse() {
  throw ProjectDocumentError(ProjectDocumentError::Case::invalidContent);
}

// What is at `path`, without following a symbolic link; nothing when there is nothing.
std::optional<struct stat> entryStatus(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// The record's bytes, or nothing when the entry is missing, no regular file (a link included) or
// larger than a record can be.
std::optional<std::string> readRecordEntry(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a FIFO that
  // has no writer; the FIFO is then turned away by the type check below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat status {};
  // Type and size are asked of the open descriptor, not the path, so they describe the very file
  // that is read even if the entry is swapped meanwhile.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) <= ProjectFile::kMaxBytes) {
    std::string text;
    char buffer[16384];
    bool failed = false;
    // The limit is 1048576 bytes. A text of exactly that size gets one more read, which must
    // return 0 for it to be accepted; further bytes push it over and end the loop, at most one
    // 16384-byte buffer past the limit.
    while (text.size() <= ProjectFile::kMaxBytes) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed = true;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    // The file may have grown since it was measured.
    if (!failed && text.size() <= ProjectFile::kMaxBytes) bytes = std::move(text);
  }
  ::close(fd);
  return bytes;
}

void setFolderModeFromUmask(const std::filesystem::path& folder) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 the folder gets 0777 & ~022 = 0755, as a plain mkdir would give.
  if (::chmod(folder.c_str(), 0777 & ~mask) != 0)
    throw std::system_error(errno, std::generic_category(), "chmod " + folder.string());
}

}  // namespace

ProjectDocument::ProjectDocument()
    : projectFile{DeviceFinish::special},
      asset_([] {
        auto composition = std::make_shared<TrackComposition>();
        composition->insertEmptyTimeRange({MediaTime::zero(), MediaTime(60, 60)});
        return std::shared_ptr<const TrackComposition>(std::move(composition));
      }()),
      recordingTask_(makeFailedFuture<ExternalDeviceRecording>(
          std::make_exception_ptr(ProjectDocumentError(ProjectDocumentError::Case::invalidContent)))) {}

ProjectDocument::ProjectDocument(ProjectFile file, std::shared_ptr<const WorkingCopy> workingCopy, RecordingAsset asset,
                                 Future<ExternalDeviceRecording> recordingTask)
    : projectFile(file),
      workingCopy_(std::move(workingCopy)),
      asset_(std::move(asset)),
      recordingTask_(std::move(recordingTask)) {}

ProjectDocument ProjectDocument::read(std::string_view contentType, const std::filesystem::path& package,
                                      const Environment& environment) {
  logger().info("Opening document by reading file of type %s.", contentType);
  if (contentType != kContentType) {
    logger().error("Unsupported content type: %s", contentType);
    refuse();
  }
  const auto root = entryStatus(package);
  if (!root || !S_ISDIR(root->st_mode)) {
    logger().error("Root wrapper isn't a package.");
    refuse();
  }
  const auto record = readRecordEntry(package / projectFilename);
  if (!record) {
    logger().error("Couldn't extract project file from wrapper.");
    refuse();
  }
  ProjectFile file;
  try {
    file = ProjectFile::decode(*record);
  } catch (const DecodingError& error) {
    logger().error("Failed to parse project file JSON: %{public}@", std::string(error.what()));
    throw;
  }
  const auto moviePath = package / recordingFilename;
  const auto movie = entryStatus(moviePath);
  // A missing or linked movie is invalidContent, while a folder or device under that name goes on
  // to the next check and becomes unsupportedInput.
  if (!movie || S_ISLNK(movie->st_mode)) {
    logger().error("Couldn't extract recording file from wrapper.");
    refuse();
  }
  if (!S_ISREG(movie->st_mode)) {
    logger().error(
        "Given FileWrapper isn't a regular file, working copy references are only supported to regular files with "
        "filenames.");
    throw WorkingCopyError(WorkingCopyError::Case::unsupportedInput);
  }
  auto workingCopy = WorkingCopy::copying(moviePath, environment.workingCopiesFolder);
  auto asset = WorkingCopyAsset::make(workingCopy, environment.loads);
  // The load is started but not awaited: a movie that cannot be loaded does not fail this call but
  // shows up later as the task's error.
  auto task = ExternalDeviceRecording::load(asset);
  logger().notice("Opened document by reading file of type %s.", contentType);
  return ProjectDocument(file, std::move(workingCopy), std::move(asset), std::move(task));
}

Future<ProjectDocument> ProjectDocument::fromRecording(std::filesystem::path recording,
                                                       const Environment& environment) {
  // The task may run after the caller's environment is gone, so it takes the folder by value and
  // refers to the executor itself.
  Executor& loads = environment.loads;
  return runTask(
      loads, [recording = std::move(recording), folder = environment.workingCopiesFolder, &loads](std::stop_token) {
        logger().info("Creating new document with full recording URL.");
        auto workingCopy = WorkingCopy::copying(recording, folder);
        auto asset = WorkingCopyAsset::make(workingCopy, loads);
        // A refusal leaves here, letting go of the copy.
        ExternalDeviceRecording loaded = ExternalDeviceRecording::load(asset).get();
        const ProjectFile file{loaded.deviceFinish()};
        // The finish was taken above because the recording is moved away here. The ready future
        // hands on what is already loaded, so the movie is not loaded twice.
        ProjectDocument document(file, std::move(workingCopy), std::move(asset), makeReadyFuture(std::move(loaded)));
        logger().notice("Created new document with full recording URL.");
        return document;
      });
}

void ProjectDocument::write(std::string_view contentType, const std::filesystem::path& package,
                            const std::optional<std::filesystem::path>& existingPackage) const {
  logger().info("Serializing a document snapshot to a file wrapper.");
  if (contentType != kContentType) {
    logger().error("Unable to create FileWrapper for content type %s.", contentType);
    refuse();
  }
  const std::string record = projectFile.encode();

  std::error_code ignored;
  // equivalent compares the files themselves, so two spellings of one path match. If it fails, for
  // instance because the package does not exist yet, it gives false and a whole package is built.
  const bool inPlace = existingPackage && std::filesystem::equivalent(*existingPackage, package, ignored);
  // entryStatus does not follow links, so a link at the package path takes the full build below
  // instead of being written through.
  const auto existingRoot = inPlace ? entryStatus(package) : std::nullopt;
  if (existingRoot && S_ISDIR(existingRoot->st_mode)) {
    logger().debug("Reusing existing FileWrapper.");
    safe_files::replaceFileAtomically(package / projectFilename, record);
    logger().notice("Serialized a document snapshot to a file wrapper.");
    return;
  }

  logger().debug("Creating new FileWrapper.");
  std::optional<std::filesystem::path> movie;
  if (existingPackage) {
    movie = *existingPackage / recordingFilename;
  } else if (workingCopy_) {
    movie = workingCopy_->fileURL();
  } else {
    logger().error("Writing out ProjectDocument without a recording, working copy missing.");
    Diagnostics::captureMessage("Writing out ProjectDocument without a recording, working copy missing.");
  }
  // Sharing the target's parent keeps the rename on one file system. For Demo.rimlo the prefix is
  // .Demo.rimlo., hidden by its leading dot.
  const auto staging = safe_files::makeTemporaryFolder(package.parent_path(), "." + package.filename().string() + ".");
  try {
    setFolderModeFromUmask(staging);
    if (movie) safe_files::copyFile(*movie, staging / recordingFilename);
    safe_files::replaceFileAtomically(staging / projectFilename, record);
    try {
      safe_files::renameNoReplace(staging, package);
    } catch (const std::system_error& error) {
      // Only these two codes mean the name is taken; any other error goes to the outer handler,
      // which removes the staging folder.
      if (error.code() != std::errc::file_exists && error.code() != std::errc::directory_not_empty) throw;
      // Something is there already: swap it out in one step; the old item now sits in `staging`.
      safe_files::exchange(staging, package);
    }
  } catch (...) {
    std::filesystem::remove_all(staging, ignored);
    throw;
  }
  // After an exchange this removes the replaced item; after a plain rename the path no longer
  // exists and nothing happens.
  std::filesystem::remove_all(staging, ignored);
  logger().notice("Serialized a document snapshot to a file wrapper.");
}

}  // namespace rimlo
