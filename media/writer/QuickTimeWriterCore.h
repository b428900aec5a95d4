#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/threading/Executor.h"
#include "media/quicktime/QuickTimeWriter.h"
#include "media/writer/AssetWriter.h"

namespace rimlo::writer {

class QuickTimeInput;

// What a QuickTimeAssetWriter and its inputs share: the movie being written, the writer's status
// and its error. Every call takes the core's lock; an input may hold its own lock while it calls
// in, the core never calls an input while it holds its lock.
class WriterCore {
 public:
  WriterCore(std::unique_ptr<FileSink> sink, Executor& pool);

  Executor& pool() const { return pool_; }
  const Logger& logger() const { return logger_; }

  AssetWriterStatus status() const;
  std::exception_ptr error() const;
  // What an input of this writer refuses with once it cannot write any more: the error, or
  // AssetWriterError(cancelled); null while writing.
  std::exception_ptr failureForInputs() const;

  // Runs `change` on the movie under the lock (set-up, session, finish).
  void withWriter(const std::function<void(QuickTimeWriter&)>& change);
  // Appends to the movie; false (nothing kept) when the writer is not writing. A write error
  // fails the writer; a sample the movie cannot hold is refused and logged.
  bool appendSample(std::uint32_t trackId, const QuickTimeSampleInput& sample);
  bool appendGroup(std::uint32_t trackId, const TimedMetadataGroup& group);
  // As QuickTimeWriter::setTrackFormat; false when the track already has samples.
  bool setTrackFormat(std::uint32_t trackId, QuickTimeSampleEntry entry, std::int32_t timescale,
                      std::int64_t encoderDelay);

  void setStatus(AssetWriterStatus status);
  // The first failure only: the status becomes `failed` with `error`; then, off the lock, the
  // inputs are told on the pool and `onFailure` runs on the calling thread.
  void fail(std::exception_ptr error);
  // Stops everything without an error (status `cancelled`).
  void cancel();

  // Set once by the writer before writing starts.
  void setInputs(std::vector<std::weak_ptr<QuickTimeInput>> inputs);
  void setOnFailure(std::function<void()> onFailure);

 private:
  void tellInputs();
  bool failIfWriterFailed();  // with the lock held: true when the movie has failed

  Executor& pool_;
  const Logger logger_ = Logger::app("AssetWriter");
  mutable std::mutex mutex_;
  QuickTimeWriter writer_;                                 // guarded by mutex_
  AssetWriterStatus status_ = AssetWriterStatus::unknown;  // guarded by mutex_
  std::exception_ptr error_;                               // guarded by mutex_
  std::vector<std::weak_ptr<QuickTimeInput>> inputs_;      // guarded by mutex_
  std::function<void()> onFailure_;                        // guarded by mutex_
};

}  // namespace rimlo::writer
