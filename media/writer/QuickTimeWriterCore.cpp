/*
 * Serialises the inputs' samples and the writer's set-up calls onto one movie with a single mutex.
 * An append checks the status, hands the sample to the movie and, if the movie itself broke, goes
 * on to fail(). That records the error under the lock, then releases it before logging, telling
 * the inputs and running the callback. The mutex is not recursive, so code that holds it must not
 * call another locking method.
 */
#include "media/writer/QuickTimeWriterCore.h"

#include "media/writer/AssetWriterError.h"
#include "media/writer/QuickTimeInputs.h"

namespace rimlo::writer {

WriterCore::WriterCore(std::unique_ptr<FileSink> sink, Executor& pool) : pool_(pool), writer_(std::move(sink)) {}

AssetWriterStatus WriterCore::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::exception_ptr WriterCore::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::exception_ptr WriterCore::failureForInputs() const {
  std::lock_guard lock(mutex_);
  if (status_ == AssetWriterStatus::failed) return error_;
  // Cancelling stores no error, so error() stays null and the inputs' exception is made here on
  // request.
  if (status_ == AssetWriterStatus::cancelled)
    return std::make_exception_ptr(AssetWriterError(AssetWriterError::Case::cancelled, "writing was cancelled"));
  return nullptr;
}

void WriterCore::withWriter(const std::function<void(QuickTimeWriter&)>& change) {
  std::lock_guard lock(mutex_);
  // The function runs with the lock held and must not call back into the core. Its exceptions pass
  // through to the caller.
  change(writer_);
}

bool WriterCore::failIfWriterFailed() {
  // Only reads the movie's state; the caller has to release the lock and call fail() itself.
  return writer_.status() == QuickTimeWriter::Status::failed;
}

bool WriterCore::appendSample(std::uint32_t trackId, const QuickTimeSampleInput& sample) {
  // A unique_lock, because the failure path below must unlock before fail() takes the same mutex.
  std::unique_lock lock(mutex_);
  if (status_ != AssetWriterStatus::writing) return false;
  try {
    if (writer_.appendSample(trackId, sample)) return true;
  } catch (const QuickTimeWriterError& error) {
    // A refused sample costs only itself: the status stays writing and the next sample can still
    // be appended.
    logger_.error("Track %u refused a sample at %{public}s: %{public}s", trackId, sample.presentationTime,
                  error.what());
    return false;
  }
  if (!failIfWriterFailed()) return false;
  // Read while the lock still guards the movie.
  const auto error = writer_.error();
  lock.unlock();
  fail(std::make_exception_ptr(*error));
  return false;
}

bool WriterCore::appendGroup(std::uint32_t trackId, const TimedMetadataGroup& group) {
  std::unique_lock lock(mutex_);
  if (status_ != AssetWriterStatus::writing) return false;
  try {
    if (writer_.appendTimedMetadataGroup(trackId, group)) return true;
  } catch (const QuickTimeWriterError& error) {
    logger_.error("Track %u refused a group at %{public}s: %{public}s", trackId, group.timeRange.start, error.what());
    return false;
  }
  // Same split as in appendSample: a refusal just returns false, a broken movie fails the whole
  // writer.
  if (!failIfWriterFailed()) return false;
  const auto error = writer_.error();
  lock.unlock();
  fail(std::make_exception_ptr(*error));
  return false;
}

bool WriterCore::setTrackFormat(std::uint32_t trackId, QuickTimeSampleEntry entry, std::int32_t timescale,
                                std::int64_t encoderDelay) {
  std::lock_guard lock(mutex_);
  try {
    writer_.setTrackFormat(trackId, std::move(entry), timescale, encoderDelay);
    return true;
  } catch (const QuickTimeWriterError& error) {
    logger_.error("Track %u keeps its format: %{public}s", trackId, error.what());
    return false;
  }
}

void WriterCore::setStatus(AssetWriterStatus status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void WriterCore::fail(std::exception_ptr error) {
  std::function<void()> onFailure;
  {
    std::lock_guard lock(mutex_);
    // The first ending wins: if two inputs report errors in turn, the second returns here and
    // error_ keeps the first.
    if (status_ == AssetWriterStatus::failed || status_ == AssetWriterStatus::cancelled ||
        status_ == AssetWriterStatus::completed) {
      return;
    }
    status_ = AssetWriterStatus::failed;
    error_ = error;
    // Copied so that it can run after the lock is released; a callback that reads status() or
    // error() would otherwise deadlock.
    onFailure = onFailure_;
  }
  try {
    // Rethrowing is how the message is got out of an exception_ptr.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    logger_.error("Writing failed: %{public}s", e.what());
  } catch (...) {
    logger_.error("Writing failed");
  }
  tellInputs();
  if (onFailure) onFailure();
}

void WriterCore::cancel() {
  {
    std::lock_guard lock(mutex_);
    // A repeated cancel passes this check and tells the inputs again; onFailure_ is not run for a
    // cancel.
    if (status_ == AssetWriterStatus::completed || status_ == AssetWriterStatus::failed) return;
    status_ = AssetWriterStatus::cancelled;
  }
  tellInputs();
}

void WriterCore::tellInputs() {
  std::vector<std::weak_ptr<QuickTimeInput>> inputs;
  {
    std::lock_guard lock(mutex_);
    // The task gets its own copy of the list and does not touch the core, which may be gone when
    // it runs. Inputs destroyed by then are skipped.
    inputs = inputs_;
  }
  // On the pool: the failing thread may be an input's own, holding its lock.
  pool_.post([inputs] {
    for (const auto& weak : inputs) {
      if (auto input = weak.lock()) input->writerStopped();
    }
  });
}

void WriterCore::setInputs(std::vector<std::weak_ptr<QuickTimeInput>> inputs) {
  std::lock_guard lock(mutex_);
  inputs_ = std::move(inputs);
}

void WriterCore::setOnFailure(std::function<void()> onFailure) {
  std::lock_guard lock(mutex_);
  onFailure_ = std::move(onFailure);
}

}  // namespace rimlo::writer
