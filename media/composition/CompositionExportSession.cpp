/*
 * Runs one export of a composition as a task on an executor and reports its end through a status,
 * an error and a future. exportAsynchronously() posts the task, the task calls run(), and run()
 * copies the output settings under `mutex_` before handing them to an engine. The task then
 * records the status, completes the promise and clears `running_`, in that order. The destructor
 * depends on that last step, since it waits for `running_` and not for the future.
 */
#include "media/composition/CompositionExportSession.h"

#include <stdexcept>

namespace rimlo {

// Completed here and nowhere in the header, so code that sees just the header cannot build one.
// That keeps make() as the way in, although the constructor has to be public for std::make_unique.
struct CompositionExportSession::Private {};

std::unique_ptr<CompositionExportSession> CompositionExportSession::make(TrackComposition tracks,
                                                                         VideoComposition videoComposition,
                                                                         std::optional<AudioMix> audioMix,
                                                                         const std::string& presetName,
                                                                         Executor& executor) {
  if (presetName != kPresetHighestQuality) return nullptr;
  return std::make_unique<CompositionExportSession>(Private{}, std::move(tracks), std::move(videoComposition), audioMix,
                                                    presetName, executor);
}

// The compositor's factory is read from the member `videoComposition_`, because the parameter has
// been moved from by then. This needs `videoComposition_` to stay declared before `compositor_` in
// the class.
CompositionExportSession::CompositionExportSession(Private, TrackComposition tracks, VideoComposition videoComposition,
                                                   std::optional<AudioMix> audioMix, std::string presetName,
                                                   Executor& executor)
    : tracks_(std::move(tracks)),
      videoComposition_(std::move(videoComposition)),
      audioMix_(audioMix),
      presetName_(std::move(presetName)),
      executor_(executor),
      compositor_(videoComposition_.customVideoCompositor.make(executor)) {}

// Waiting on the future would not be enough: the task still locks `mutex_` and signals `ended_`
// after completing the promise. If no export was started, `running_` is false and the wait returns
// at once.
CompositionExportSession::~CompositionExportSession() {
  stop_.request_stop();
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return !running_; });
}

void CompositionExportSession::setOutputURL(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  outputURL_ = std::move(path);
}

void CompositionExportSession::setOutputFileType(std::string fileType) {
  std::lock_guard lock(mutex_);
  outputFileType_ = std::move(fileType);
}

void CompositionExportSession::setMetadata(std::vector<MediaMetadataItem> items) {
  std::lock_guard lock(mutex_);
  metadata_ = std::move(items);
}

CompositionExportSession::Status CompositionExportSession::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::exception_ptr CompositionExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

Future<void> CompositionExportSession::exportAsynchronously() {
  Promise<void> promise;
  {
    std::lock_guard lock(mutex_);
    // `export_` is never cleared, so a session exports once, even if that export failed or was
    // cancelled.
    if (export_) return *export_;
    status_ = Status::waiting;
    running_ = true;
    export_ = promise.future();
  }
  // Posted outside the lock: an inline executor runs the export at once.
  executor_.post([this, promise] {
    std::exception_ptr failure;
    try {
      run(stop_.get_token());
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard ended(mutex_);
      if (!failure) {
        status_ = Status::completed;
      } else {
        // An exception_ptr does not tell its type, so it is rethrown to separate a cancellation
        // from a failure. A cancelled export leaves `error_` null.
        try {
          std::rethrow_exception(failure);
        } catch (const CancelledError&) {
          status_ = Status::cancelled;
        } catch (...) {
          status_ = Status::failed;
          error_ = failure;
        }
      }
    }
    // The promise is completed before the session may go: whoever waits on it may free it.
    if (failure) {
      promise.setException(failure);
    } else {
      promise.setValue();
    }
    std::lock_guard ended(mutex_);
    running_ = false;
    // Notified with the lock held, so the destructor cannot return and free `ended_` while it is
    // still being signalled.
    ended_.notify_all();
  });
  return promise.future();
}

// Needs no lock, as a stop source is itself thread-safe. The request is permanent: cancelling
// before exportAsynchronously() makes the later export end cancelled.
void CompositionExportSession::cancelExport() {
  stop_.request_stop();
}

// Throws for a cancellation before looking at the file type, so a cancelled session with a wrong
// type ends cancelled, not failed. Either throw skips the exporting status. The lock is dropped
// before the engine runs, which leaves status() and the setters usable during the export.
void CompositionExportSession::run(std::stop_token stop) {
  std::filesystem::path output;
  std::vector<MediaMetadataItem> metadata;
  {
    std::lock_guard lock(mutex_);
    if (stop.stop_requested()) throw CancelledError();
    if (outputFileType_ != kFileTypeMPEG4)
      throw std::runtime_error("the file type " + outputFileType_ + " is not offered");
    status_ = Status::exporting;
    output = outputURL_;
    metadata = metadata_;
  }
  CompositionExportEngine engine(tracks_, videoComposition_, *compositor_, output, std::move(metadata), encoding_);
  engine.run(stop, progress_);
}

}  // namespace rimlo
