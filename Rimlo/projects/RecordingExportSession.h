#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "Rimlo/settings/SecurityScopedURL.h"
#include "VidlaneRimlo/compositing/Composition.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/errors/ErrorTable.h"
#include "foundation/signals/Published.h"
#include "foundation/threading/Future.h"
#include "foundation/threading/WorkInFlight.h"
#include "foundation/time/Clock.h"

namespace rimlo {

// The export's own failure, when the export session gives no error of its own. No text.
class ExportError : public EnumeratedError {
 public:
  enum class Case { exportFailed };
  static constexpr ErrorTable<Case, 1> kTable{"ExportError", {{Case::exportFailed, "exportFailed", {}, {}}}};

  explicit ExportError(Case errorCase) : EnumeratedError(kTable, errorCase), case_(errorCase) {}
  Case errorCase() const { return case_; }
  friend bool operator==(const ExportError& a, const ExportError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

// One running export of a composition into an MPEG-4 movie at a target file, which it replaces
// only when the movie is complete. The movie is written as "<UUID>.mp4" into a private folder
// ".Rimlo export XXXXXX" (0700) made in the target's folder, so on its file system; once complete
// it is synced and renamed over the target (atomic: the new file's metadata only, no backup). A
// failed or cancelled export leaves the target as it was. The folder is removed in every case;
// its lock file stays flock()ed while the export runs, so that the next export into the same folder
// removes the folders of a process that was killed. Log lines go to "Rimlo/RecordingExportSession".
//
// Made and held by shared_ptr; releasing the last pointer cancels the export, which still ends
// (its folder removed) on its own. Its tasks run on the environment's executor, the progress
// polling on the main queue every 0.1 s of the environment's clock.
class RecordingExportSession {
 public:
  struct Environment {
    Executor& work;           // where the export is awaited and finished (the pool)
    Clock& clock;             // the polling interval's clock
    Executor& main;           // where progress is polled and published (the main queue)
    WorkInFlight inFlight{};  // counts the export from its start until its outcome is set
  };
  static constexpr std::chrono::milliseconds kProgressInterval{100};
  static constexpr const char* kTemporaryFolderPrefix = ".Rimlo export ";
  static constexpr const char* kLockFilename = ".lock";

  // Starts exporting `composition` to `target.url` under `parentSpan` (may be null). Throws what
  // preparing the composition's compositor throws, ExportError(exportFailed) when no export
  // session can be made, or the file system's error when no temporary folder can be made; then
  // nothing is left behind.
  static std::shared_ptr<RecordingExportSession> make(const Composition& composition, SecurityScopedURL target,
                                                      std::shared_ptr<Span> parentSpan, const Environment& environment);
  ~RecordingExportSession();
  RecordingExportSession(const RecordingExportSession&) = delete;
  RecordingExportSession& operator=(const RecordingExportSession&) = delete;

  // 0 to 1, published on the main queue; 1 at the end whatever the outcome.
  Published<double>& progress() const;
  // True for good once the movie is at the target; set before result() completes.
  bool isCompleted() const;
  const std::filesystem::path& targetURL() const { return targetURL_; }
  std::chrono::system_clock::time_point exportStarted() const { return exportStarted_; }

  // The one outcome, shared by every caller: nothing when the movie is at the target, else the
  // export's error (CancelledError when cancelled, ExportError(exportFailed) when the export gave
  // none, the file system's error when the movie could not be put in place). Waiting on it changes
  // nothing; cancel() on it cancels the export.
  Future<void> result() const { return result_; }

  // Removes the export folders in `folder` that no running export holds (their lock is free). Made
  // before each export; for tests.
  static void removeAbandonedTemporaryFolders(const std::filesystem::path& folder);

  struct State;
  RecordingExportSession(std::shared_ptr<State> state, std::filesystem::path targetURL,
                         std::chrono::system_clock::time_point exportStarted, Future<void> result);

 private:
  std::shared_ptr<State> state_;
  const std::filesystem::path targetURL_;
  const std::chrono::system_clock::time_point exportStarted_;
  const Future<void> result_;
};

}  // namespace rimlo
