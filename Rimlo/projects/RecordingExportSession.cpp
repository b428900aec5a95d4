/*
 * Exports a composition to a temporary movie beside the target and renames it into place once it
 * is complete. Setup sweeps up temporary folders whose lock nobody holds, locks a new one and
 * starts the export. Progress polls then run on the main executor, and the export's end runs
 * finish on the work executor, which moves the movie, removes the folder and only then settles the
 * promise. The running callbacks own the shared state, so it can outlive the session object, whose
 * destructor cancels the export.
 */
#include "Rimlo/projects/RecordingExportSession.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>

#include <cerrno>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include "Rimlo/projects/SafeFiles.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/RecordingExportSession");
  return instance;
}

std::string describe(const std::exception_ptr& error) {
  if (!error) return "nil";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// A temporary export folder with its lock held: the folder and the lock's descriptor.
struct LockedFolder {
  std::filesystem::path path;
  // -1 when no lock is held. The lock lasts as long as this descriptor stays open, so whoever has
  // the struct must close it.
  int lock = -1;
};

// Takes the lock of the folder's lock file; -1 when another process holds it or it is gone.
int tryLock(const std::filesystem::path& lockFile, bool create) {
  // With create false a folder that has no lock file gives -1, so the sweep leaves it alone,
  // including one just made whose lock file is still to come.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  struct stat status {};
  // A lock taken on a file that a cleaner removed meanwhile holds nothing.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &status) != 0 || status.st_nlink == 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

LockedFolder makeLockedFolder(const std::filesystem::path& parent) {
  // A cleaner in another process may take a fresh folder's lock before we do; then make another.
  for (int attempt = 0;; ++attempt) {
    const auto folder = safe_files::makeTemporaryFolder(parent, RecordingExportSession::kTemporaryFolderPrefix);
    const int lock = tryLock(folder / RecordingExportSession::kLockFilename, true);
    if (lock >= 0) return {folder, lock};
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // Attempts run from 0 to 3, so the fourth failure throws EAGAIN instead of looping on.
    if (attempt == 3) throw std::system_error(EAGAIN, std::generic_category(), "flock " + folder.string());
  }
}

void syncFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  const int result = ::fsync(fd);
  // close may overwrite errno, so the fsync error is saved first.
  const int error = errno;
  ::close(fd);
  if (result != 0) throw std::system_error(error, std::generic_category(), "fsync " + file.string());
}

}  // namespace

// Shared by the session object, the polls and the export's completion. No destructor here cleans
// up the disk: the folder and its lock last until removeFolder is called.
struct RecordingExportSession::State {
  explicit State(const Environment& environment) : environment(environment) {}

  Environment environment;
  std::unique_ptr<CompositionExportSession> exportSession;
  SecurityScopedURL target;
  LockedFolder folder;
  std::filesystem::path movie;
  std::shared_ptr<Span> parentSpan;
  Promise<void> promise;
  // Turns true only after the rename and the folder sync have both succeeded, and before the
  // promise is settled.
  std::atomic<bool> isCompleted{false};
  Published<double> progress{0.0};

  std::mutex progressMutex;  // a leaf but for the progress signal's own lock
  bool polling = true;       // guarded by progressMutex: false from the export's end on
  TimerHandle nextPoll;      // guarded by progressMutex

  std::optional<std::stop_callback<std::function<void()>>> onCancel;
  std::shared_ptr<void> inFlight;  // until the outcome is set

  // Progress task: publishes the export's progress, then again after each interval.
  static void poll(const std::shared_ptr<State>& state) {
    // The lock is held across the publish and the rescheduling, so stopPolling runs wholly before
    // or after a poll: no late value can follow its 1.0 and no timer escapes its cancel.
    std::lock_guard lock(state->progressMutex);
    if (!state->polling) return;
    state->progress.set(state->exportSession->progress());
    state->nextPoll =
        state->environment.clock.scheduleAfter(kProgressInterval, state->environment.main, [state] { poll(state); });
  }

  void stopPolling() {
    std::lock_guard lock(progressMutex);
    polling = false;
    nextPoll.cancel();
    // Published as a poll would be: observers follow through the main queue.
    progress.set(1.0);
  }

  void removeFolder() {
    std::error_code error;
    // Deleted while the lock is still held, so no other process's sweep works on the folder at the
    // same time. Setting the lock to -1 afterwards makes a second call close nothing.
    std::filesystem::remove_all(folder.path, error);
    if (folder.lock >= 0) ::close(folder.lock);
    folder.lock = -1;
    if (error) {
      logger().error("Failed to remove temp dir: %{public}s", folder.path.string());
      Diagnostics::captureError(error);
    }
  }

  // E3 to E7: after the export session reported its end.
  void finish(const std::shared_ptr<Span>& span) {
    // Progress goes to 1.0 here for a failed or cancelled export too, so 1.0 alone does not mean
    // success.
    stopPolling();
    logger().notice("Exported composition.");
    if (span) span->finish();

    std::exception_ptr outcome;
    const auto status = exportSession->status();
    using Status = CompositionExportSession::Status;
    switch (status) {
      case Status::completed:
        logger().info("Moving export file from temporary location to target URL.");
        try {
          target.withAccess([&](const std::filesystem::path& url) {
            // The order matters for a crash: the movie's bytes reach the disk before the rename
            // gives them the target name, and the folder is synced last to make that name durable.
            // The rename replaces a file already at the target in one step.
            syncFile(movie);
            if (::rename(movie.c_str(), url.c_str()) != 0)
              throw std::system_error(errno, std::generic_category(), "rename " + url.string());
            safe_files::syncPath(url.parent_path().empty() ? std::filesystem::path(".") : url.parent_path());
          });
          logger().notice("Moved export file from temporary location to target URL.");
          isCompleted = true;
        } catch (...) {
          outcome = std::current_exception();
        }
        break;
      case Status::cancelled:
        logger().notice("Export cancelled.");
        outcome = std::make_exception_ptr(CancelledError());
        break;
      // The first three are not end states; finding one of them after the reported end counts as a
      // failure.
      case Status::unknown:
      case Status::waiting:
      case Status::exporting:
      case Status::failed: {
        const auto error = exportSession->error();
        logger().error("Export failed in state %ld with error: %s", static_cast<long>(status), describe(error));
        outcome = error ? error : std::make_exception_ptr(ExportError(ExportError::Case::exportFailed));
        break;
      }
    }
    removeFolder();
    // Done with the file system: no longer in flight by the time anyone sees the outcome.
    inFlight.reset();
    if (outcome) {
      promise.setException(outcome);
    } else {
      promise.setValue();
    }
  }
};

std::shared_ptr<RecordingExportSession> RecordingExportSession::make(const Composition& composition,
                                                                     SecurityScopedURL target,
                                                                     std::shared_ptr<Span> parentSpan,
                                                                     const Environment& environment) {
  auto state = std::make_shared<State>(environment);
  state->inFlight = environment.inFlight.hold();
  state->target = std::move(target);
  state->parentSpan = parentSpan;
  const auto setupSpan =
      parentSpan ? parentSpan->startChild("recording.exportSetup", "Setup AVAssetExportSession") : nullptr;
  logger().info("Setting up AVAssetExportSession.");
  state->exportSession = composition.makeExportSession(CompositionExportSession::kPresetHighestQuality);
  if (!state->exportSession) {
    logger().error("Failed to create AVAssetExportSession.");
    throw ExportError(ExportError::Case::exportFailed);
  }
  // The temporary folder goes beside the target so that the final rename stays on one file system.
  // A bare name such as clip.mp4 has an empty parent, which stands for the current folder.
  auto folder = state->target.url.parent_path();
  if (folder.empty()) folder = ".";
  removeAbandonedTemporaryFolders(folder);
  state->folder = makeLockedFolder(folder);
  // From here on the folder exists with its lock held, so a throw during this setup has to remove
  // it by hand.
  try {
    state->movie = state->folder.path / (QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".mp4");
    state->exportSession->setOutputURL(state->movie);
    state->exportSession->setOutputFileType(CompositionExportSession::kFileTypeMPEG4);
    state->exportSession->setMetadata({MediaMetadataItem::utf8("com.apple.quicktime.author", "Rimlo"),
                                       MediaMetadataItem::utf8("com.apple.quicktime.software", "Rimlo")});
  } catch (...) {
    state->removeFolder();
    throw;
  }
  logger().notice("Setup of AVAssetExportSession completed.");
  if (setupSpan) setupSpan->finish();
  const auto started = std::chrono::system_clock::now();

  // Posted only once the export session is set, because poll uses it without a check.
  environment.main.post([state] { State::poll(state); });

  const auto exportSpan =
      parentSpan ? parentSpan->startChild("recording.performExport", "Exporting composition") : nullptr;
  logger().info("Exporting composition.");
  // A raw pointer, since a callback stored in the state that also owned the state would keep it
  // alive.
  CompositionExportSession* exportSession = state->exportSession.get();
  // Cancelling the outcome asks the export to stop; it still ends through finish().
  state->onCancel.emplace(state->promise.stopToken(),
                          std::function<void()>([exportSession] { exportSession->cancelExport(); }));
  exportSession->exportAsynchronously().then(environment.work, [state, exportSpan](const Future<void>&) {
    state->finish(exportSpan);
    // The stop callback refers to the export session: gone before the state is let go.
    state->onCancel.reset();
  });
  return std::make_shared<RecordingExportSession>(state, state->target.url, started, state->promise.future());
}

RecordingExportSession::RecordingExportSession(std::shared_ptr<State> state, std::filesystem::path targetURL,
                                               std::chrono::system_clock::time_point exportStarted, Future<void> result)
    : state_(std::move(state)),
      targetURL_(std::move(targetURL)),
      exportStarted_(exportStarted),
      result_(std::move(result)) {}

// Dropping the session while the export runs cancels it through the promise's stop token; once the
// export has ended and the stop callback is gone, there is nothing left to stop.
RecordingExportSession::~RecordingExportSession() {
  result_.cancel();
}

Published<double>& RecordingExportSession::progress() const {
  return state_->progress;
}

bool RecordingExportSession::isCompleted() const {
  return state_->isCompleted.load();
}

void RecordingExportSession::removeAbandonedTemporaryFolders(const std::filesystem::path& folder) {
  std::error_code error;
  // A folder that cannot be listed ends the loop quietly, so a failed sweep does not stop the
  // export.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!name.starts_with(kTemporaryFolderPrefix)) continue;
    std::error_code kind;
    // is_directory follows links, so a link to a folder passes it and needs the second test to be
    // skipped.
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    const int lock = tryLock(it->path() / kLockFilename, false);
    if (lock < 0) continue;
    std::error_code ignored;
    // The lock is kept until the removal is over, so an export in another process that was about
    // to lock this fresh folder fails in tryLock and makes another one.
    std::filesystem::remove_all(it->path(), ignored);
    ::close(lock);
  }
}

}  // namespace rimlo
