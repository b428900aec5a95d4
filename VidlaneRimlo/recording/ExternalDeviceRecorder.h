#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "VidlaneRimlo/capture/ExternalDeviceCapture.h"
#include "VidlaneRimlo/capture/ExternalDeviceCaptureDelegate.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "VidlaneRimlo/recording/AVAssetWriterInputBuffer.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Subscription.h"
#include "foundation/threading/Future.h"
#include "foundation/time/Clock.h"
#include "media/writer/AssetWriter.h"

namespace rimlo {

// Records one device's live capture into one QuickTime movie laid out as RecordedMovieLayout
// says: square HEVC video with the picture centred, the device's sound, a sample-timing and an
// orientation track, and the model and finish. A tap of the device's shared capture; each of the
// four writer inputs is fed through its own AVAssetWriterInputBuffer, so the capture's threads
// never wait for the writer.
//
// Keeping up: while more than 30 video frames wait for the encoder the recorder passes only every
// second frame, until none waits; beyond that the video buffer (150 frames) drops its oldest.
// Every frame is counted (received, written, skipped, dropped) and the counts are logged at the
// end.
//
// Lifecycle: make (the writer is writing, the tap installed), status() at any time, finish()
// (once; later calls give the same outcome), release. Releasing a recorder that did not finish
// removes the tap and stops its encoders; its movie stays as far as it was written.
// Threads: make on any thread (the program's is the main one); the tap's methods on the
// capture's threads; status() and finish() on any thread.
class ExternalDeviceRecorder final : public ExternalDeviceCaptureDelegate,
                                     public std::enable_shared_from_this<ExternalDeviceRecorder> {
 public:
  class Status {
   public:
    enum class Case { preparing, started, finished, failed };

    static Status preparing() { return Status(Case::preparing); }
    static Status started(std::chrono::system_clock::time_point date, Clock::TimePoint at);
    static Status finished(double duration);
    static Status failed(std::exception_ptr error);

    Case kind() const { return kind_; }
    // started: the wall-clock time the session started.
    std::chrono::system_clock::time_point date() const { return date_; }
    // finished: seconds from the start to the call of finish().
    double duration() const { return duration_; }
    // failed: the writer's error.
    const std::exception_ptr& error() const { return error_; }
    // "preparing", "started(2024-05-01 10:00:00 +0000)", "finished(duration: 3.5)", "failed(...)".
    std::string description() const;

   private:
    friend class ExternalDeviceRecorder;
    explicit Status(Case kind) : kind_(kind) {}
    Case kind_;
    std::chrono::system_clock::time_point date_;
    Clock::TimePoint startedAt_;  // the same moment on the recorder's clock
    double duration_ = 0;
    std::exception_ptr error_;
  };

  // What a recorder is made with besides its device: the writer of its movie, where its work
  // runs, and the clock whose time is the host time its samples carry (Clock::system() is the
  // host clock).
  struct Environment {
    std::function<std::shared_ptr<AssetWriter>(const std::filesystem::path&)> makeAssetWriter;
    Executor& pool;
    Clock& clock;
    AVAssetWriterInputBufferTimings bufferTimings;
  };

  // Video frames so far.
  struct Statistics {
    std::int64_t received = 0;  // arrived while recording
    std::int64_t written = 0;   // taken by the encoder
    std::int64_t skipped = 0;   // left out at half frame rate
    std::int64_t dropped = 0;   // lost: the oldest of a full buffer, refused, or behind the end
    std::ptrdiff_t peakBufferFill = 0;
  };

  // Encoding with QuickTimeAssetWriter into a new file (0600) at `outputURL`, on the pool and
  // clock of the device's capture setup. Throws: the writer's creation error (a file that exists:
  // EEXIST), ExternalDeviceRecorderError (setupFailed, invalidMetadata), the writer's error when
  // writing cannot start, the capture's ExternalDeviceCaptureError, VidlaneInternalError for a
  // device without a capture setup. On return the status is `preparing`, or `started` when the
  // capture already had a frame.
  static std::shared_ptr<ExternalDeviceRecorder> make(const ExternalDeviceRef& externalDevice,
                                                      std::filesystem::path outputURL, VideoDimensions videoDimensions,
                                                      const DeviceRimlo& deviceRimlo);
  static std::shared_ptr<ExternalDeviceRecorder> make(const ExternalDeviceRef& externalDevice,
                                                      std::filesystem::path outputURL, VideoDimensions videoDimensions,
                                                      const DeviceRimlo& deviceRimlo, Environment environment);
  ~ExternalDeviceRecorder() override;

  const std::string& identifier() const { return identifier_; }
  const std::filesystem::path& outputURL() const { return outputURL_; }
  Status status() const;
  Statistics statistics() const;

  // Ends the recording and completes the movie, on the pool. Completes once the movie is
  // complete. Fails with: the writer's error (also when it failed before), CancelledError when
  // cancelled while the buffers drain, the error of a closing group, and
  // ExternalDeviceRecorderError(finalizationFailed) when the writer failed without an error of
  // its own or the recording never started (then the tap is removed, the writer cancelled and
  // the file deleted). A later call gives the first call's outcome.
  Future<void> finish();

  void didOutputVideoSampleBuffer(const SampleBufferRef& sampleBuffer) override;
  void didOutputAudioSampleBuffer(const SampleBufferRef& sampleBuffer) override;
  void didChangeOrientation(const CaptureOrientation& orientation) override;
  void didChangeSampleTiming(const CaptureSampleTimingChange& sampleTimingChange) override;

  // While more video frames than this wait, only every second frame is passed.
  static constexpr std::ptrdiff_t kHalfRateThreshold = 30;

 private:
  struct Private {};
  using SampleBuffer_ = AVAssetWriterInputBuffer<SampleBufferRef>;
  using GroupBuffer = AVAssetWriterInputBuffer<TimedMetadataGroup>;
  enum class FinishPath { normal, neverStarted, writerFailed };

 public:
  ExternalDeviceRecorder(Private, std::filesystem::path outputURL, VideoDimensions videoDimensions,
                         const DeviceRimlo& deviceRimlo, Environment environment);

 private:
  void setUpVideo(VideoDimensions videoDimensions);
  void setUpAudio();
  std::shared_ptr<AssetWriterInput> setUpMetadata(bool orientation);
  std::shared_ptr<GroupBuffer> makeMetadataBuffer(bool orientation);
  void startWriting();
  void installErrorObserver();
  void installTap(const ExternalDeviceRef& externalDevice);

  MediaTime hostTime() const;
  bool isStarted() const;
  // With the status lock held alone.
  void startSession(MediaTime sourceTime);
  void startAt(MediaTime sourceTime);
  void setStatus(Status status);
  void appendVideo(const SampleBufferRef& sampleBuffer);
  void writerErrorChanged();
  void performFinish(FinishPath path, std::exception_ptr failure, const std::stop_token& stop);
  void finishNormally(const std::stop_token& stop);
  void removeTap();
  void logStatistics() const;

  const Logger logger_ = Logger::kit("ExternalDeviceRecorder");
  Executor& pool_;
  Clock& clock_;
  const std::string identifier_;
  const std::filesystem::path outputURL_;
  const AVAssetWriterInputBufferTimings bufferTimings_;
  std::shared_ptr<AssetWriter> assetWriter_;
  std::shared_ptr<AssetWriterInput> videoInput_;
  std::shared_ptr<SampleBuffer_> videoBuffer_;
  std::shared_ptr<SampleBuffer_> audioBuffer_;
  std::shared_ptr<GroupBuffer> sampleTimingBuffer_;
  std::shared_ptr<GroupBuffer> orientationBuffer_;

  // The status: shared for the started checks and the appends, alone for every change.
  mutable std::shared_mutex statusMutex_;
  Status status_ = Status::preparing();  // guarded by statusMutex_

  std::mutex videoMutex_;
  bool halfRate_ = false;  // guarded by videoMutex_
  bool skipNext_ = false;  // guarded by videoMutex_
  std::atomic<std::int64_t> received_{0};
  std::atomic<std::int64_t> skipped_{0};

  std::mutex finishMutex_;
  Future<void> finishResult_;  // guarded by finishMutex_: the first finish()'s

  Subscription errorObservation_;
  // Released first: no event reaches a recorder being destroyed.
  std::mutex tapMutex_;
  ExternalDeviceCapture::TapSubscription tapSubscription_;  // guarded by tapMutex_
};

}  // namespace rimlo
