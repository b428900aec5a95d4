#pragma once
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "foundation/threading/Future.h"
#include "media/writer/AssetWriter.h"
#include "media/writer/AssetWriterError.h"

namespace rimlo::test {

// An input whose readiness the test sets and whose appends it scripts; it records what it took.
class FakeAssetWriterInput final : public AssetWriterInput {
 public:
  explicit FakeAssetWriterInput(AssetWriterInputSettings settings = {}) : AssetWriterInput(std::move(settings)) {}

  // Announces a change on the calling thread, as a platform would from its own.
  void setReady(bool ready) {
    if (storeReadiness(ready)) announceReadiness();
  }
  // Ready again with the report still on its way, as an encoder's thread leaves it before the
  // report reaches the pool.
  void setReadyUnannounced(bool ready) { storeReadiness(ready); }
  void setFailure(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }

  // The append's answer; by default every item is taken.
  std::function<bool(const SampleBufferRef&)> onAppend;
  std::function<bool(const TimedMetadataGroup&)> onAppendGroup;
  std::function<void()> onMarkAsFinished;
  bool refusesAssociations = false;

  bool append(const SampleBufferRef& sample) override {
    const bool taken = onAppend ? onAppend(sample) : true;
    std::lock_guard lock(mutex_);
    if (taken) samples_.push_back(sample);
    return taken;
  }
  bool appendTimedMetadataGroup(const TimedMetadataGroup& group) override {
    const bool taken = onAppendGroup ? onAppendGroup(group) : true;
    std::lock_guard lock(mutex_);
    if (taken) groups_.push_back(group);
    return taken;
  }
  void markAsFinished() override {
    ++markedFinished;
    if (onMarkAsFinished) onMarkAsFinished();
  }
  std::exception_ptr failure() const override {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  bool canAddTrackAssociation(const AssetWriterInput& input, TrackAssociationType type) const override {
    return !refusesAssociations && AssetWriterInput::canAddTrackAssociation(input, type);
  }
  std::string encoderName() const override { return "fake"; }

  std::vector<SampleBufferRef> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  std::vector<TimedMetadataGroup> groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
  }

  std::atomic<int> markedFinished{0};

 private:
  mutable std::mutex mutex_;
  std::vector<SampleBufferRef> samples_;    // guarded by mutex_
  std::vector<TimedMetadataGroup> groups_;  // guarded by mutex_
  std::exception_ptr failure_;              // guarded by mutex_
};

// What a FakeAssetWriter refuses or how it fails.
struct FakeAssetWriterScript {
  std::set<AssetMediaType> refusedInputs;  // canAdd says no
  bool refusesAssociations = false;
  std::exception_ptr startError;  // startWriting fails with it (nullptr with startFails: no error)
  bool startFails = false;
  bool finishFails = false;        // finishWriting ends `failed`
  std::exception_ptr finishError;  // with this error, if any
};

// An asset writer that records what the recorder does with it and fails as scripted.
class FakeAssetWriter final : public AssetWriter {
 public:
  explicit FakeAssetWriter(FakeAssetWriterScript script = {}) : script_(std::move(script)) {}

  std::shared_ptr<AssetWriterInput> makeInput(AssetWriterInputSettings settings) override {
    auto input = std::make_shared<FakeAssetWriterInput>(std::move(settings));
    input->refusesAssociations = script_.refusesAssociations;
    std::lock_guard lock(mutex_);
    made_.push_back(input);
    return input;
  }
  bool canAdd(const AssetWriterInput& input) const override {
    return !script_.refusedInputs.contains(input.mediaType());
  }
  void add(std::shared_ptr<AssetWriterInput> input) override {
    std::lock_guard lock(mutex_);
    added_.push_back(std::static_pointer_cast<FakeAssetWriterInput>(input));
  }
  void setMetadata(std::vector<MediaMetadataItem> items) override {
    std::lock_guard lock(mutex_);
    metadata_ = std::move(items);
  }
  bool startWriting() override {
    if (script_.startFails) {
      std::lock_guard lock(mutex_);
      status_ = AssetWriterStatus::failed;
      error_ = script_.startError;
      return false;
    }
    {
      std::lock_guard lock(mutex_);
      status_ = AssetWriterStatus::writing;
    }
    for (const auto& input : added()) input->setReady(true);
    return true;
  }
  void startSession(MediaTime sourceTime) override {
    std::lock_guard lock(mutex_);
    if (status_ != AssetWriterStatus::writing || sessionStart_)
      throw AssetWriterError(AssetWriterError::Case::invalidState, "no session now");
    sessionStart_ = sourceTime;
  }
  void endSession(MediaTime sourceTime) override {
    std::lock_guard lock(mutex_);
    sessionEnd_ = sourceTime;
  }
  Future<void> finishWriting() override {
    ++finishCalls;
    std::lock_guard lock(mutex_);
    if (status_ == AssetWriterStatus::writing && !script_.finishFails) {
      status_ = AssetWriterStatus::completed;
      return makeReadyFuture();
    }
    status_ = AssetWriterStatus::failed;
    if (script_.finishError) error_ = script_.finishError;
    return makeFailedFuture<void>(error_ ? error_ : std::make_exception_ptr(std::runtime_error("failed")));
  }
  void cancelWriting() override {
    std::lock_guard lock(mutex_);
    status_ = AssetWriterStatus::cancelled;
    cancelled = true;
  }
  AssetWriterStatus status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::exception_ptr error() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // As a writer whose disk filled up: failed, every input refusing and reporting the error.
  void fail(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      status_ = AssetWriterStatus::failed;
      error_ = error;
    }
    for (const auto& input : added()) {
      input->onAppend = [](const SampleBufferRef&) { return false; };
      input->onAppendGroup = [](const TimedMetadataGroup&) { return false; };
      input->setFailure(error);
      input->setReady(false);
    }
    errorChanged.send();
  }

  std::vector<std::shared_ptr<FakeAssetWriterInput>> added() const {
    std::lock_guard lock(mutex_);
    return added_;
  }
  // The added input of `type` (the first), or null.
  std::shared_ptr<FakeAssetWriterInput> input(AssetMediaType type, int nth = 0) const {
    for (const auto& input : added()) {
      if (input->mediaType() == type && nth-- == 0) return input;
    }
    return nullptr;
  }
  std::vector<MediaMetadataItem> metadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
  }
  std::optional<MediaTime> sessionStart() const {
    std::lock_guard lock(mutex_);
    return sessionStart_;
  }
  std::optional<MediaTime> sessionEnd() const {
    std::lock_guard lock(mutex_);
    return sessionEnd_;
  }

  std::atomic<int> finishCalls{0};
  std::atomic<bool> cancelled{false};

 private:
  const FakeAssetWriterScript script_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeAssetWriterInput>> made_;   // guarded by mutex_
  std::vector<std::shared_ptr<FakeAssetWriterInput>> added_;  // guarded by mutex_
  std::vector<MediaMetadataItem> metadata_;                   // guarded by mutex_
  AssetWriterStatus status_ = AssetWriterStatus::unknown;     // guarded by mutex_
  std::exception_ptr error_;                                  // guarded by mutex_
  std::optional<MediaTime> sessionStart_;                     // guarded by mutex_
  std::optional<MediaTime> sessionEnd_;                       // guarded by mutex_
};

}  // namespace rimlo::test
