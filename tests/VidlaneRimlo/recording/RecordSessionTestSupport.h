#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VidlaneRimlo/recording/RecordSession.h"
#include "foundation/errors/DescribeError.h"
#include "foundation/errors/LocalizedError.h"
#include "media/writer/QuickTimeAssetWriter.h"
#include "platform/CaptureDevices.h"
#include "tests/support/TestKit.h"
#include "tests/support/TestSupport.h"

namespace rimlo::test {

// A capture session the test feeds: frames are handed to its video output on the calling thread,
// as a delivery thread would. Refuses a second input and a second video output, as ours do.
class FakeCaptureSession final : public platform::CaptureSession {
 public:
  bool canAddAudioOutput() const override { return true; }
  void addAudioOutput(platform::SampleOutputHandlers) override {}
  bool canAddVideoOutput() const override {
    std::lock_guard lock(mutex_);
    return !video_;
  }
  void addVideoOutput(platform::VideoOutputSettings, platform::SampleOutputHandlers handlers) override {
    std::lock_guard lock(mutex_);
    video_ = std::move(handlers);
  }
  std::vector<std::shared_ptr<platform::CaptureDeviceInput>> inputs() const override {
    std::lock_guard lock(mutex_);
    return inputs_;
  }
  bool canAddInput(const std::shared_ptr<platform::CaptureDeviceInput>&) const override {
    std::lock_guard lock(mutex_);
    return inputs_.empty();
  }
  void addInput(const std::shared_ptr<platform::CaptureDeviceInput>& input) override {
    std::lock_guard lock(mutex_);
    inputs_.push_back(input);
  }
  void removeInput(const std::shared_ptr<platform::CaptureDeviceInput>&) override {}
  void startRunning() override { running_.store(true); }
  void stopRunning() override { running_.store(false); }
  bool isRunning() const override { return running_.load(); }

  // A frame of the device; dropped as a stopped session drops it.
  void deliver(const SampleBufferRef& frame) {
    std::optional<platform::SampleOutputHandlers> video;
    {
      std::lock_guard lock(mutex_);
      video = video_;
    }
    if (running_.load() && video) video->didOutput(frame);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<platform::SampleOutputHandlers> video_;                // guarded by mutex_
  std::vector<std::shared_ptr<platform::CaptureDeviceInput>> inputs_;  // guarded by mutex_
  std::atomic<bool> running_{false};
};

// An asset writer that hands everything to another and keeps the inputs it made, so that a test
// can wait for an input to be ready before it feeds the next frame.
class ObservedAssetWriter final : public AssetWriter {
 public:
  explicit ObservedAssetWriter(std::shared_ptr<AssetWriter> inner) : inner_(std::move(inner)) {
    forwarding_ = inner_->errorChanged.connect([this] { errorChanged.send(); });
  }
  std::shared_ptr<AssetWriterInput> makeInput(AssetWriterInputSettings settings) override {
    auto input = inner_->makeInput(std::move(settings));
    std::lock_guard lock(mutex_);
    inputs_.push_back(input);
    return input;
  }
  bool canAdd(const AssetWriterInput& input) const override { return inner_->canAdd(input); }
  void add(std::shared_ptr<AssetWriterInput> input) override { inner_->add(std::move(input)); }
  void setMetadata(std::vector<MediaMetadataItem> items) override { inner_->setMetadata(std::move(items)); }
  bool startWriting() override { return inner_->startWriting(); }
  void startSession(MediaTime sourceTime) override { inner_->startSession(sourceTime); }
  void endSession(MediaTime sourceTime) override { inner_->endSession(sourceTime); }
  Future<void> finishWriting() override { return inner_->finishWriting(); }
  void cancelWriting() override { inner_->cancelWriting(); }
  AssetWriterStatus status() const override { return inner_->status(); }
  std::exception_ptr error() const override { return inner_->error(); }

  std::vector<std::shared_ptr<AssetWriterInput>> inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
  }

 private:
  const std::shared_ptr<AssetWriter> inner_;
  Subscription forwarding_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<AssetWriterInput>> inputs_;  // guarded by mutex_
};

// What a record session of a test is made with: the kit's simulated devices, camera permission
// and screen-capture switch; capture sessions of the real kind unless `fakeCaptures` is set, every
// one kept; writers of the real kind into files, or over `makeSink` when it is set, every one kept.
struct RecordSessionRig {
  explicit RecordSessionRig(Clock& clock = Clock::system()) : clock(clock) {}

  RecordSession::Environment environment() {
    RecordSession::Environment environment = RecordSession::Environment::standard(kit.pool(), clock, kit.backends());
    environment.makeCaptureSession = [this]() -> std::shared_ptr<platform::CaptureSession> {
      std::shared_ptr<platform::CaptureSession> session;
      if (fakeCaptures) {
        session = std::make_shared<FakeCaptureSession>();
      } else {
        session = platform::CaptureSession::make(kit.pool());
      }
      std::lock_guard lock(mutex);
      captureSessions.push_back(session);
      return session;
    };
    environment.makeAssetWriter = [this](const std::filesystem::path& path) -> std::shared_ptr<AssetWriter> {
      std::shared_ptr<AssetWriter> inner =
          makeSink ? QuickTimeAssetWriter::create(makeSink(), kit.pool(), QuickTimeAssetWriter::standardVideoEncoders())
                   : QuickTimeAssetWriter::create(path, kit.pool());
      auto writer = std::make_shared<ObservedAssetWriter>(std::move(inner));
      std::lock_guard lock(mutex);
      writers.push_back(writer);
      return writer;
    };
    environment.timings = timings;
    return environment;
  }

  std::vector<std::shared_ptr<platform::CaptureSession>> sessions() {
    std::lock_guard lock(mutex);
    return captureSessions;
  }
  std::shared_ptr<FakeCaptureSession> fakeSession(std::size_t index = 0) {
    return std::dynamic_pointer_cast<FakeCaptureSession>(sessions().at(index));
  }
  std::shared_ptr<ObservedAssetWriter> writer(std::size_t index = 0) {
    std::lock_guard lock(mutex);
    return writers.at(index);
  }

  // A record of the simulated phone `id`, made with the kit.
  ExternalDeviceRef device(const std::string& id) {
    return std::make_shared<ExternalDevice>(id, "Phone", std::nullopt, DeviceAvailability::available,
                                            kit.captureSetup());
  }

  Clock& clock;
  TestKit kit;
  TemporaryFolder folder;
  RecordSession::Timings timings;
  bool fakeCaptures = false;
  std::function<std::unique_ptr<FileSink>()> makeSink;
  std::mutex mutex;
  std::vector<std::shared_ptr<platform::CaptureSession>> captureSessions;  // guarded by mutex
  std::vector<std::shared_ptr<ObservedAssetWriter>> writers;               // guarded by mutex
};

// A one-input, one-output configuration of `device` into `url`.
inline RecordConfiguration oneDevice(const ExternalDeviceRef& device, const std::filesystem::path& url,
                                     AVFileType fileType = AVFileType::quickTimeMovie) {
  RecordConfiguration configuration;
  ExternalDeviceInput input(device, false, false, false);
  configuration.addOutput(VideoFileOutput(url, fileType, input.id(), std::nullopt));
  configuration.addInput(std::move(input));
  return configuration;
}

// The error's "Type.case", or its what() when it is not one of ours.
inline std::string errorName(const std::exception_ptr& error) {
  return describeError(error, "no error");
}

template <class T>
std::string failureOf(const Future<T>& future) {
  try {
    future.get();
  } catch (...) {
    return errorName(std::current_exception());
  }
  return "no error";
}

}  // namespace rimlo::test
