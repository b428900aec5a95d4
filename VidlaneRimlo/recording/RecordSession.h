#pragma once
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VidlaneRimlo/recording/RecordConfiguration.h"
#include "VidlaneRimlo/recording/RecordError.h"
#include "VidlaneRimlo/recording/RecordSessionHelper.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Published.h"
#include "foundation/signals/Subscription.h"
#include "foundation/threading/Future.h"
#include "foundation/time/Clock.h"
#include "media/writer/AssetWriter.h"
#include "platform/CameraAccess.h"
#include "platform/CaptureDevices.h"
#include "platform/ScreenCaptureDevices.h"

namespace rimlo {

namespace platform {
class PlatformBackends;
}

// The kit's session-style recording: devices captured through capture sessions of the record
// session's own (one per input device, never the device's shared capture), each output's frames
// written by an asset writer of its own into a video-only QuickTime movie of 2880 x 2880 pixels
// with the picture centred (no sound track and no metadata tracks, whatever the output's file
// type says).
//
// Lifecycle: make() (prepared: capturing, writers writing, frames not written), start()
// (recording), stop() (stopped: the movies complete; the capture keeps running until the session
// is released), release. Releasing the session stops its capture sessions and releases its
// writers. Methods are callable from any thread; the asynchronous ones run on the environment's
// pool.
class RecordSession : public std::enable_shared_from_this<RecordSession> {
 public:
  struct Timings {
    // How long creation (and updateConfiguration) waits for the first frame.
    Clock::Duration firstFrameLimit = std::chrono::seconds(5);
  };
  using CaptureSessionFactory = std::function<std::shared_ptr<platform::CaptureSession>()>;
  // A new writer for a movie at the path; throws its creation error (a file that exists: EEXIST).
  using AssetWriterFactory = std::function<std::shared_ptr<AssetWriter>(const std::filesystem::path&)>;
  // What a record session is made with. Every reference must outlive the session.
  struct Environment {
    Executor& pool;
    // The host clock (Clock::system()) in the program; the first-frame limit runs on it.
    Clock& clock;
    platform::CaptureDeviceDirectory& captureDevices;
    platform::CameraAccess& cameraAccess;
    platform::ScreenCaptureDevices& screenCaptureDevices;
    CaptureSessionFactory makeCaptureSession;
    AssetWriterFactory makeAssetWriter;
    Timings timings;

    // GStreamer capture sessions and QuickTimeAssetWriter, both on `pool`, with the devices,
    // camera permission and screen-capture switch of `backends`.
    static Environment standard(Executor& pool, Clock& clock, platform::PlatformBackends& backends);
  };
  // Told of a writer's failure seen while the session lives, once, on the pool.
  using ErrorHandler = std::function<void(std::exception_ptr)>;

  // A new session, prepared: once the first frame has arrived. Fails with the error of the step
  // that failed, everything made so far released: VidlaneInternalError (couldntEnableDAL,
  // cantCreateAVCaptureDeviceForUniqueID, cantAddInputToCaptureSession,
  // cantAddOutputToCaptureSession; internalError for an output that names no input and for no
  // frame within the limit), RecordError(missingCameraAuthorization), a device's
  // platform::CaptureInputError and a writer's creation or start error, unchanged.
  static Future<std::shared_ptr<RecordSession>> make(RecordConfiguration configuration, ErrorHandler onError,
                                                     Environment environment);
  ~RecordSession();
  RecordSession(const RecordSession&) = delete;
  RecordSession& operator=(const RecordSession&) = delete;

  // The writer failure reported to onError; none until then.
  std::exception_ptr error() const { return error_.get(); }
  Published<std::exception_ptr>& errorPublisher() { return error_; }
  RecordConfiguration configuration() const;
  bool isRecording() const { return helper_->isRecording(); }
  // Frames arriving from now on are written. Throws RecordError: alreadyRecording while
  // recording, alreadyStopped after stop().
  void start();
  // Stops writing and completes every movie. Fails with RecordError(alreadyStopped) after an
  // earlier stop() or when the capture no longer runs; with the writer's error (or
  // VidlaneInternalError) when a movie did not complete.
  Future<void> stop();
  // Replaces the configuration and prepares again; only while the capture does not run (it stopped
  // for a reason of its own), else fails with RecordError(cantUpdateConfigurationDuringRecording)
  // and keeps the old one. Fails as make() does.
  Future<void> updateConfiguration(RecordConfiguration configuration);
  // The clock the frames' times are in.
  Clock& clock() const { return clock_; }
  // "RecordSession configuration:" and the configuration's debugDescription().
  std::string debugDescription() const;
  RecordSessionHelper::Statistics statistics() const { return helper_->statistics(); }

 private:
  struct Private {};
  struct Capture {
    QUuid inputID;
    std::shared_ptr<platform::CaptureSession> session;
  };

 public:
  RecordSession(Private, RecordConfiguration configuration, ErrorHandler onError, Environment environment);

 private:
  // Builds the captures and writers, starts them and waits for the first frame. Pool.
  void prepare(const std::stop_token& stop);
  void enableScreenCaptureDevices();
  void checkCameraAuthorization();
  std::vector<Capture> makeCaptures(const RecordConfiguration& configuration, std::optional<std::string>& sourceFormat);
  std::vector<RecordSessionHelper::Output> makeOutputs(const RecordConfiguration& configuration,
                                                       std::vector<Capture>& captures,
                                                       const std::optional<std::string>& sourceFormat);
  // What a capture's video output hands on: each frame, tagged with its input, onto the video queue.
  platform::SampleOutputHandlers frameHandlers(const QUuid& inputID) const;
  void startWriters(const std::vector<RecordSessionHelper::Output>& outputs);
  void waitForFirstFrame(const std::stop_token& stop);
  void observeWriterErrors(const std::vector<RecordSessionHelper::Output>& outputs);
  void writerFailed(std::exception_ptr error);
  // Stops the captures and cancels the writers made so far, deleting the files they made.
  void releaseAfterFailure(const std::vector<RecordSessionHelper::Output>& outputs);
  void finishMovies();
  bool captureRunning() const;  // with mutex_ held

  const Logger logger_ = Logger::kit("RecordSession");
  Executor& pool_;
  Clock& clock_;
  platform::CaptureDeviceDirectory& captureDevices_;
  platform::CameraAccess& cameraAccess_;
  platform::ScreenCaptureDevices& screenCaptureDevices_;
  const CaptureSessionFactory makeCaptureSession_;
  const AssetWriterFactory makeAssetWriter_;
  const Timings timings_;
  const ErrorHandler onError_;
  Published<std::exception_ptr> error_;
  const std::shared_ptr<RecordSessionHelper> helper_;

  mutable std::mutex mutex_;
  RecordConfiguration configuration_;             // guarded by mutex_
  std::vector<Capture> captures_;                 // guarded by mutex_
  bool running_ = false;                          // guarded by mutex_: prepared, its captures started
  bool stopped_ = false;                          // guarded by mutex_: stop() was called since it was prepared
  bool errorReported_ = false;                    // guarded by mutex_
  bool alphaLogged_ = false;                      // guarded by mutex_
  std::vector<Subscription> writerObservations_;  // guarded by mutex_
};

// Records `externalDevice` into a new movie at `url`: a session of one input (recordAudio on,
// animateRotation and clipRoundedCorners off) and one MPEG-4 output taking its frames, already
// recording. Fails as RecordSession::make() does.
Future<std::shared_ptr<RecordSession>> startRecordSession(const ExternalDeviceRef& externalDevice,
                                                          std::filesystem::path url,
                                                          RecordSession::ErrorHandler onError,
                                                          RecordSession::Environment environment);

}  // namespace rimlo
