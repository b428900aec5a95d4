/*
 * Turns the events of a device's capture into one movie by passing each event through a status
 * check into one of four buffers, which feed the writer's inputs on the pool. Construction builds
 * the writer and its inputs, and the tap follows only once the writer is writing. The first video
 * frame, orientation or sample timing opens the writer's session and moves the status from
 * preparing to started. Appends hold the status lock shared and changes hold it alone, so finish()
 * can shut out further events before it drains the buffers and closes the movie. Writer errors
 * come in through a signal and turn the status to failed.
 */
#include "VidlaneRimlo/recording/ExternalDeviceRecorder.h"

#include <charconv>
#include <ctime>
#include <system_error>

#include "VidlaneRimlo/VidlaneInternalError.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecorderError.h"
#include "VidlaneRimlo/recording/OrientationMetadata.h"
#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "VidlaneRimlo/recording/SampleTimingMetadata.h"
#include "foundation/errors/DescribeError.h"
#include "foundation/errors/LocalizedError.h"
#include "media/core/HostClock.h"
#include "media/writer/QuickTimeAssetWriter.h"
#include "media/writer/RecordingOutputSettings.h"
#include "media/writer/TimedMetadataAdaptor.h"

namespace rimlo {

namespace {

using Layout = RecordedMovieLayout;
// At 60 frames a second, 150 frames are 2.5 seconds of video. Half rate sets in at 31 waiting
// frames, well before this limit is reached.
constexpr std::ptrdiff_t kVideoCapacity = 150;
constexpr std::ptrdiff_t kOtherCapacity = 100000;

// The process's recorders are numbered from 1 in the order they are made.
std::atomic<int> recorderCounter{0};

std::string describe(const std::exception_ptr& error) {
  return describeError(error, "(null)");
}

// Callers log the reason first, as the error carries only the case. Being noreturn, it lets them
// read an optional right after the check that calls it.
[[noreturn]] void throwSetupFailed() {
  throw ExternalDeviceRecorderError(ExternalDeviceRecorderError::Case::setupFailed);
}

std::string fileURL(const std::filesystem::path& path) {
  return "file://" + std::filesystem::absolute(path).string();
}

}  // namespace

// --- status

ExternalDeviceRecorder::Status ExternalDeviceRecorder::Status::started(std::chrono::system_clock::time_point date,
                                                                       Clock::TimePoint at) {
  // Two times are kept for one moment: the wall-clock date is for display, while startedAt_ is
  // what finish() subtracts from, so setting the system's date during a recording does not change
  // the duration.
  Status status(Case::started);
  status.date_ = date;
  status.startedAt_ = at;
  return status;
}

ExternalDeviceRecorder::Status ExternalDeviceRecorder::Status::finished(double duration) {
  Status status(Case::finished);
  status.duration_ = duration;
  return status;
}

ExternalDeviceRecorder::Status ExternalDeviceRecorder::Status::failed(std::exception_ptr error) {
  Status status(Case::failed);
  status.error_ = std::move(error);
  return status;
}

std::string ExternalDeviceRecorder::Status::description() const {
  switch (kind_) {
    case Case::preparing:
      return "preparing";
    case Case::started: {
      const std::time_t seconds = std::chrono::system_clock::to_time_t(date_);
      std::tm utc{};
      // gmtime_r fills the local tm instead of shared static storage, so several threads may
      // describe a status at once. The formatted text has 25 characters for a four-digit year and
      // fits the 40 with its terminator.
      gmtime_r(&seconds, &utc);
      char text[40];
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
      return std::string("started(") + text + ")";
    }
    case Case::finished: {
      char number[32];
      // to_chars writes the shortest text that reads back as the same double, whatever the locale,
      // so 3.5 gives "3.5". It adds no terminating zero, hence the string is built from the two
      // pointers.
      const auto end = std::to_chars(number, number + sizeof number, duration_).ptr;
      return "finished(duration: " + std::string(number, end) + ")";
    }
    case Case::failed:
      return "failed(" + describe(error_) + ")";
  }
  // Reached only when kind_ holds none of the four cases. The switch has no default, so a compiler
  // can warn when a new case is left out.
  return "unknown";
}

// --- creation

std::shared_ptr<ExternalDeviceRecorder> ExternalDeviceRecorder::make(const ExternalDeviceRef& externalDevice,
                                                                     std::filesystem::path outputURL,
                                                                     VideoDimensions videoDimensions,
                                                                     const DeviceRimlo& deviceRimlo) {
  const auto& setup = externalDevice->captureSetup();
  if (!setup) {
    throw VidlaneInternalError::internalError("The device " + externalDevice->id() + " has no capture setup.");
  }
  // The writer factory captures the pool's address and the recorder keeps references to pool and
  // clock, so both must outlive the recorder.
  Executor* pool = &setup->context.pool;
  Environment environment{
      [pool](const std::filesystem::path& path) { return QuickTimeAssetWriter::create(path, *pool); },
      setup->context.pool,
      setup->context.clock,
      {}};
  return make(externalDevice, std::move(outputURL), videoDimensions, deviceRimlo, std::move(environment));
}

std::shared_ptr<ExternalDeviceRecorder> ExternalDeviceRecorder::make(const ExternalDeviceRef& externalDevice,
                                                                     std::filesystem::path outputURL,
                                                                     VideoDimensions videoDimensions,
                                                                     const DeviceRimlo& deviceRimlo,
                                                                     Environment environment) {
  auto recorder = std::make_shared<ExternalDeviceRecorder>(Private{}, std::move(outputURL), videoDimensions,
                                                           deviceRimlo, std::move(environment));
  // Both steps need a shared_ptr that already owns the recorder: in the constructor
  // weak_from_this() would be empty and shared_from_this() would throw. The observer comes first
  // because installing the tap can start the session at once, and a writer error from then on must
  // be seen.
  recorder->installErrorObserver();
  recorder->installTap(externalDevice);
  return recorder;
}

// The order of the steps matters. Video comes before the metadata buffers, which associate their
// inputs with videoInput_, and writing starts only after all four inputs are added. An exception
// from any step leaves make() without a recorder, but its number is used up, so identifiers can
// have gaps.
ExternalDeviceRecorder::ExternalDeviceRecorder(Private, std::filesystem::path outputURL,
                                               VideoDimensions videoDimensions, const DeviceRimlo& deviceRimlo,
                                               Environment environment)
    : pool_(environment.pool),
      clock_(environment.clock),
      identifier_("Recorder_" + std::to_string(++recorderCounter)),
      outputURL_(std::move(outputURL)),
      bufferTimings_(environment.bufferTimings) {
  logger_.info("[%{public}s] Setting up AVAssetWriter.", identifier_);
  // The member is passed because the parameter of nearly the same name has been moved from by now.
  assetWriter_ = environment.makeAssetWriter(outputURL_);
  assetWriter_->setMetadata(Layout::mediaItems(Layout::movieItems(deviceRimlo.model().id, deviceRimlo.finish())));
  logger_.notice("[%{public}s] AVAssetWriter ready to add inputs to. outputURL: %s", identifier_, fileURL(outputURL_));
  setUpVideo(videoDimensions);
  setUpAudio();
  sampleTimingBuffer_ = makeMetadataBuffer(false);
  orientationBuffer_ = makeMetadataBuffer(true);
  startWriting();
}

void ExternalDeviceRecorder::setUpVideo(VideoDimensions videoDimensions) {
  logger_.info("[%{public}s] Setting up video AVAssetWriterInput.", identifier_);
  auto assistant = RecordingOutputSettings::make(OutputSettingsPreset::hevc3840x2160);
  if (!assistant) {
    logger_.error("[%{public}s] Unable to generate video output settings from assistant.", identifier_);
    throwSetupFailed();
  }
  // MediaTime(1, 60) is one sixtieth of a second. Giving the same value as minimum and average
  // describes a source with a steady 60 frames a second.
  assistant->setSourceVideoMinimumFrameDuration(MediaTime(1, 60));
  assistant->setSourceVideoAverageFrameDuration(MediaTime(1, 60));
  auto video = assistant->videoSettings();
  if (!video) {
    logger_.error("[%{public}s] Unable to generate video output settings from assistant.", identifier_);
    throwSetupFailed();
  }
  // Square, the larger side: the picture turns inside it without the size changing. Rounded up
  // to even, as 4:2:0 pictures need.
  std::int32_t side = Layout::encodedVideoSide(videoDimensions);
  // An odd side of 1179 becomes 1180, and 1180 stays as it is.
  side += side % 2;
  video->width = side;
  video->height = side;
  AssetWriterInputSettings settings;
  settings.mediaType = AssetMediaType::video;
  settings.video = video;
  // Kept as a member, unlike the other inputs, because the metadata tracks refer to it and
  // startWriting() asks it for the encoder's name.
  videoInput_ = assetWriter_->makeInput(settings);
  videoInput_->setExpectsMediaDataInRealTime(true);
  videoInput_->setMetadata({Layout::trackItem(Layout::Track::video).avMetadataItem});
  videoInput_->setMediaTimeScale(Layout::kVideoTimescale);
  if (!assetWriter_->canAdd(*videoInput_)) {
    logger_.error("[%{public}s] Unable to add ExternalDevice.Video AVAssetWriterInput to AVAssetWriter.", identifier_);
    throwSetupFailed();
  }
  assetWriter_->add(videoInput_);
  // The append function holds its own reference to the input. Capturing the member would mean
  // capturing this, and tie work on the pool to the recorder's lifetime.
  auto input = videoInput_;
  videoBuffer_ = SampleBuffer_::make(
      identifier_ + "_video", kVideoCapacity, input,
      [input](const SampleBufferRef& sample) { return input->append(sample); }, pool_, clock_, bufferTimings_);
  logger_.notice("[%{public}s] Video AVAssetWriterInput is setup and added to AVAssetWriter.", identifier_);
}

void ExternalDeviceRecorder::setUpAudio() {
  logger_.info("[%{public}s] Setting up audio AVAssetWriterInput.", identifier_);
  auto assistant = RecordingOutputSettings::make(OutputSettingsPreset::hevc3840x2160);
  // A missing assistant and missing audio settings both end as an empty optional, so one check
  // below covers the two failures.
  auto audio = assistant ? assistant->audioSettings() : std::nullopt;
  if (!audio) {
    logger_.error("[%{public}s] Unable to generate audio output settings from assistant.", identifier_);
    throwSetupFailed();
  }
  AssetWriterInputSettings settings;
  settings.mediaType = AssetMediaType::audio;
  settings.audio = audio;
  auto input = assetWriter_->makeInput(settings);
  input->setExpectsMediaDataInRealTime(true);
  input->setMetadata({Layout::trackItem(Layout::Track::audio).avMetadataItem});
  if (!assetWriter_->canAdd(*input)) {
    logger_.error("[%{public}s] Unable to add ExternalDevice.Audio AVAssetWriterInput to AVAssetWriter.", identifier_);
    throwSetupFailed();
  }
  assetWriter_->add(input);
  audioBuffer_ = SampleBuffer_::make(
      identifier_ + "_audio", kOtherCapacity, input,
      [input](const SampleBufferRef& sample) { return input->append(sample); }, pool_, clock_, bufferTimings_);
  logger_.notice("[%{public}s] Audio AVAssetWriterInput is setup and added to AVAssetWriter.", identifier_);
}

// Builds the input, wraps it in an adaptor that takes timed metadata groups, and puts a buffer in
// front. The closure holds a copy of the adaptor, so it stays usable after this method returns.
// For the first recorder the buffers are named Recorder_1_orientation and Recorder_1_sampleTiming.
std::shared_ptr<ExternalDeviceRecorder::GroupBuffer> ExternalDeviceRecorder::makeMetadataBuffer(bool orientation) {
  auto input = setUpMetadata(orientation);
  const TimedMetadataAdaptor adaptor(input);
  auto buffer = GroupBuffer::make(
      identifier_ + (orientation ? "_orientation" : "_sampleTiming"), kOtherCapacity, adaptor.assetWriterInput(),
      [adaptor](const TimedMetadataGroup& group) { return adaptor.append(group); }, pool_, clock_, bufferTimings_);
  if (orientation) {
    logger_.notice("[%{public}s] OrientationMetadata AVAssetWriterInput is setup and added to AVAssetWriter.",
                   identifier_);
  } else {
    logger_.notice("[%{public}s] SampleTimingMetadata AVAssetWriterInput is setup and added to AVAssetWriter.",
                   identifier_);
  }
  return buffer;
}

std::shared_ptr<AssetWriterInput> ExternalDeviceRecorder::setUpMetadata(bool orientation) {
  if (orientation) {
    logger_.info("[%{public}s] Setting up OrientationMetadata AVAssetWriterInput.", identifier_);
  } else {
    logger_.info("[%{public}s] Setting up SampleTimingMetadata AVAssetWriterInput.", identifier_);
  }
  const Layout::Track track = orientation ? Layout::Track::orientationMetadata : Layout::Track::sampleTimingMetadata;
  AssetWriterInputSettings settings;
  settings.mediaType = AssetMediaType::timedMetadata;
  // Metadata has no video or audio settings to describe it, so the format description is how the
  // input learns what its groups will contain.
  settings.sourceFormatHint =
      orientation ? OrientationMetadata::formatDescription() : SampleTimingMetadata::formatDescription();
  auto input = assetWriter_->makeInput(settings);
  input->setExpectsMediaDataInRealTime(true);
  input->setMetadata({Layout::trackItem(track).avMetadataItem});
  input->setMediaTimeScale(Layout::kMetadataTimescale);
  // A failed association is only logged and setup goes on, leaving a metadata track that is not
  // tied to the video. An input the writer cannot take, checked next, ends the setup instead.
  if (!input->addTrackAssociation(*videoInput_, TrackAssociationType::metadataReferent)) {
    if (orientation) {
      logger_.error(
          "[%{public}s] Unable to add association from OrientationMetadata track towards ExternalDeviceVideo track.",
          identifier_);
    } else {
      logger_.error(
          "[%{public}s] Unable to add association from SampleTimingMetadata track towards ExternalDeviceVideo track.",
          identifier_);
    }
  }
  if (!assetWriter_->canAdd(*input)) {
    if (orientation) {
      logger_.error("[%{public}s] Unable to add OrientationMetadata AVAssetWriterInput to AVAssetWriter.", identifier_);
    } else {
      logger_.error("[%{public}s] Unable to add SampleTimingMetadata AVAssetWriterInput to AVAssetWriter.",
                    identifier_);
    }
    throwSetupFailed();
  }
  assetWriter_->add(input);
  return input;
}

void ExternalDeviceRecorder::startWriting() {
  logger_.info("[%{public}s] Telling AVAssetWriter to start writing its output.", identifier_);
  if (!assetWriter_->startWriting()) {
    const auto error = assetWriter_->error();
    logger_.error("[%{public}s] AVAssetWriter failed to start writing: %{public}s", identifier_, describe(error));
    // The writer's own error says more than setupFailed, which is thrown only when the writer
    // gives none.
    if (error) std::rethrow_exception(error);
    throwSetupFailed();
  }
  logger_.notice("[%{public}s] AVAssetWriter did start writing.", identifier_);
  logger_.notice("[%{public}s] Video is encoded with %{public}s.", identifier_, videoInput_->encoderName());
}

void ExternalDeviceRecorder::installErrorObserver() {
  logger_.info("[%{public}s] Installing AVAssetWriter error observer.", identifier_);
  // The recorder owns the writer, and the writer's signal holds this callback. A strong reference
  // here would close a cycle and keep both alive.
  std::weak_ptr<ExternalDeviceRecorder> weak = weak_from_this();
  errorObservation_ = assetWriter_->errorChanged.connect([weak] {
    if (auto self = weak.lock()) self->writerErrorChanged();
  });
  logger_.notice("[%{public}s] Installed AVAssetWriter error observer.", identifier_);
}

void ExternalDeviceRecorder::installTap(const ExternalDeviceRef& externalDevice) {
  logger_.info("[%{public}s] Installing tap on external device %{public}s.", identifier_, externalDevice->id());
  // The device keeps the capture weakly; the subscription holds it while the recording runs. The
  // capture brings the tap up to date at once: on a running capture its last frame starts the
  // session.
  auto capture = externalDevice->capture();
  // Called before tapMutex_ is taken, since the capture may call this recorder's tap methods
  // before addTap returns. The status can therefore be started already when this method ends.
  auto subscription = capture->addTap(shared_from_this());
  {
    std::lock_guard lock(tapMutex_);
    tapSubscription_ = std::move(subscription);
  }
  logger_.notice("[%{public}s] Installed tap on external device %{public}s.", identifier_, externalDevice->id());
}

// The destructor's body runs before any member is destroyed, so the tap goes while the buffers,
// the writer and the mutexes its events use still exist.
ExternalDeviceRecorder::~ExternalDeviceRecorder() {
  std::lock_guard lock(tapMutex_);
  tapSubscription_.reset();
}

// --- status

MediaTime ExternalDeviceRecorder::hostTime() const {
  return HostClock::fromSteady(clock_.now());
}

ExternalDeviceRecorder::Status ExternalDeviceRecorder::status() const {
  std::shared_lock lock(statusMutex_);
  return status_;
}

// The answer can be out of date as soon as the lock is released. Callers use it only to decide
// whether to try a start, then check the status again under a lock they keep.
bool ExternalDeviceRecorder::isStarted() const {
  std::shared_lock lock(statusMutex_);
  return status_.kind() == Status::Case::started;
}

// The caller must hold statusMutex_ alone. The old status is not checked, so a late writer error
// replaces even finished with failed. Logging under the lock keeps the log lines in the order of
// the changes.
void ExternalDeviceRecorder::setStatus(Status status) {
  status_ = std::move(status);
  logger_.notice("[%{public}s] Status changed to %{public}s.", identifier_, status_.description());
}

// Two capture threads can both find the recording not started and come here. The lock lets one
// through first, and its time becomes the session's start; the other finds the status changed in
// startSession() and does nothing.
void ExternalDeviceRecorder::startAt(MediaTime sourceTime) {
  std::unique_lock lock(statusMutex_);
  startSession(sourceTime);
}

void ExternalDeviceRecorder::startSession(MediaTime sourceTime) {
  if (status_.kind() != Status::Case::preparing) {
    logger_.debug("[%{public}s] Session not in preparing status, can't start session.", identifier_);
    return;
  }
  logger_.info("[%{public}s] Starting session at source time %f seconds.", identifier_, sourceTime.seconds());
  try {
    assetWriter_->startSession(sourceTime);
  } catch (const std::exception&) {
    // A writer that failed or was cancelled before anything started: its error observer (or
    // finish()) says what becomes of the recording.
    logger_.error("[%{public}s] Unable to start session: %{public}s", identifier_, describe(std::current_exception()));
    // The status stays preparing, so the next event that can start a session tries again unless
    // the status has changed by then.
    return;
  }
  // Set only after the writer has accepted the session, so that every append guarded by started
  // finds an open session.
  setStatus(Status::started(std::chrono::system_clock::now(), clock_.now()));
  logger_.notice("[%{public}s] Started session at source time %f seconds.", identifier_, sourceTime.seconds());
}

void ExternalDeviceRecorder::writerErrorChanged() {
  const auto error = assetWriter_->error();
  if (!error) return;
  logger_.error("[%{public}s] Observed an error in AVAssetWriter. error: %{public}@", identifier_, describe(error));
  // Not here: the writer reports from its own threads, which may be inside a status change.
  std::weak_ptr<ExternalDeviceRecorder> weak = weak_from_this();
  // The task carries the error read above and holds the recorder weakly, so a queued report does
  // not keep a released recorder alive.
  pool_.post([weak, error] {
    if (auto self = weak.lock()) {
      std::unique_lock lock(self->statusMutex_);
      self->setStatus(Status::failed(error));
    }
  });
}

// The counters are read one after another, not as one snapshot, so they can disagree slightly
// while frames arrive. Dropped adds three kinds of loss: 2 oldest, 1 refused and 3 behind the
// marker give 6.
ExternalDeviceRecorder::Statistics ExternalDeviceRecorder::statistics() const {
  const auto video = videoBuffer_->statistics();
  Statistics statistics;
  statistics.received = received_.load();
  statistics.written = video.written;
  statistics.skipped = skipped_.load();
  statistics.dropped = video.droppedOldest + video.refused + video.droppedBehindMarker;
  statistics.peakBufferFill = video.peakCount;
  return statistics;
}

void ExternalDeviceRecorder::logStatistics() const {
  const Statistics counted = statistics();
  logger_.notice(
      "[%{public}s] Video frames received: %ld, written: %ld, skipped: %ld, dropped: %ld; at most %ld "
      "frames waited.",
      identifier_, counted.received, counted.written, counted.skipped, counted.dropped,
      static_cast<std::int64_t>(counted.peakBufferFill));
}

// --- capture events

void ExternalDeviceRecorder::didOutputVideoSampleBuffer(const SampleBufferRef& sampleBuffer) {
  if (!isStarted()) startAt(sampleBuffer->presentationTime());
  // The status is checked again because it may have changed since the first check, or the start
  // may have failed. The shared lock is held through the append, so finish() cannot change the
  // status until the append is done, and no frame passes this check afterwards. startAt() needs
  // the lock alone, so it must run before this line.
  std::shared_lock lock(statusMutex_);
  if (status_.kind() != Status::Case::started) return;
  appendVideo(sampleBuffer);
}

void ExternalDeviceRecorder::appendVideo(const SampleBufferRef& sampleBuffer) {
  ++received_;
  {
    // The status lock is only shared here, so it does not protect the half-rate flags; this mutex
    // does. It is released before the append.
    std::lock_guard lock(videoMutex_);
    const std::ptrdiff_t waiting = videoBuffer_->pendingCount();
    // The two limits lie apart so that the rate does not flip back and forth. With 30 waiting
    // nothing changes, with 31 half rate begins, and it lasts through 20, 10 and 1 until none
    // waits.
    if (!halfRate_ && waiting > kHalfRateThreshold) {
      halfRate_ = true;
      skipNext_ = true;
      logger_.error("[%{public}s] Encoder falling behind, recording at half frame rate.", identifier_);
    } else if (halfRate_ && waiting == 0) {
      halfRate_ = false;
      logger_.notice("[%{public}s] Encoder caught up, recording at full frame rate again.", identifier_);
    }
    if (halfRate_) {
      // skipNext_ starts true, so the frame that triggers half rate is left out, the next one
      // passes, the third is left out, and so on. Skipped frames still count as received.
      const bool skip = skipNext_;
      skipNext_ = !skipNext_;
      if (skip) {
        ++skipped_;
        return;
      }
    }
  }
  videoBuffer_->append(sampleBuffer);
}

void ExternalDeviceRecorder::didOutputAudioSampleBuffer(const SampleBufferRef& sampleBuffer) {
  std::shared_lock lock(statusMutex_);
  // Sound never starts the session. Samples that arrive before the first video frame or metadata
  // has started it are dropped without a log line.
  if (status_.kind() == Status::Case::started) audioBuffer_->append(sampleBuffer);
}

void ExternalDeviceRecorder::didChangeOrientation(const CaptureOrientation& orientation) {
  // An invalid time could neither start a session nor place the group in the movie, so this check
  // comes before the start.
  if (!orientation.since.isValid) {
    logger_.error("[%{public}s] No valid since for ExternalDeviceCapture.Orientation, dropping metadata.", identifier_);
    return;
  }
  if (!isStarted()) startAt(orientation.since);
  std::shared_lock lock(statusMutex_);
  if (status_.kind() != Status::Case::started) return;
  // Metadata that cannot be built costs one group, not the recording: the error is logged and the
  // status stays started.
  try {
    orientationBuffer_->append(OrientationMetadata(orientation).avTimedMetadataGroup);
  } catch (const std::exception&) {
    logger_.error("[%{public}s] Unable to create OrientationMetadata, dropping metadata: %{public}@", identifier_,
                  describe(std::current_exception()));
  }
}

void ExternalDeviceRecorder::didChangeSampleTiming(const CaptureSampleTimingChange& sampleTimingChange) {
  if (!sampleTimingChange.since.isValid) {
    logger_.error("[%{public}s] No valid since for ExternalDeviceCapture.SampleTimingChange, dropping metadata.",
                  identifier_);
    return;
  }
  // Checked before the start below, so a change that is not written cannot open the session
  // either.
  if (!Layout::writesSampleTiming(sampleTimingChange.sampleTiming)) {
    logger_.info("[%{public}s] Before samples ExternalDeviceCapture.SampleTimingChange, dropping metadata.",
                 identifier_);
    return;
  }
  if (!isStarted()) startAt(sampleTimingChange.since);
  std::shared_lock lock(statusMutex_);
  if (status_.kind() != Status::Case::started) return;
  try {
    sampleTimingBuffer_->append(SampleTimingMetadata(sampleTimingChange).avTimedMetadataGroup);
  } catch (const std::exception&) {
    logger_.error("[%{public}s] Unable to create SampleTimingMetadata, dropping metadata: %{public}@", identifier_,
                  describe(std::current_exception()));
  }
}

// --- finishing

Future<void> ExternalDeviceRecorder::finish() {
  logger_.info("[%{public}s] Finishing recording.", identifier_);
  std::lock_guard finishing(finishMutex_);
  // A valid future marks that finish() was called before. finishMutex_ is held to the end of the
  // method, so of two simultaneous calls one starts the work and the other gets the same future.
  if (finishResult_.isValid()) {
    logger_.notice("[%{public}s] Unable to finish recording, not in correct state to transition to the Stopped status.",
                   identifier_);
    return finishResult_;
  }
  FinishPath path = FinishPath::normal;
  std::exception_ptr failure;
  {
    std::unique_lock lock(statusMutex_);
    switch (status_.kind()) {
      case Status::Case::started: {
        // Measured at the call, before the buffers drain: started at 10.0 and called at 13.5 gives
        // 3.5 seconds, however long completing the movie takes.
        const double seconds = std::chrono::duration<double>(clock_.now() - status_.startedAt_).count();
        setStatus(Status::finished(seconds));
        break;
      }
      case Status::Case::preparing:
        path = FinishPath::neverStarted;
        // Failed at once, so that a frame on its way cannot start a session on a writer that is
        // about to be cancelled.
        failure =
            std::make_exception_ptr(ExternalDeviceRecorderError(ExternalDeviceRecorderError::Case::finalizationFailed));
        setStatus(Status::failed(failure));
        break;
      case Status::Case::failed:
      case Status::Case::finished:
        path = FinishPath::writerFailed;
        // A failed status carries the writer's error. A finished one has none, and performFinish()
        // then throws finalizationFailed.
        failure = status_.error();
        break;
    }
  }
  if (path != FinishPath::normal) {
    logger_.notice("[%{public}s] Unable to finish recording, not in correct state to transition to the Stopped status.",
                   identifier_);
  }
  // The task owns the recorder, so the caller may release it right after finish() and the movie is
  // still completed.
  auto self = shared_from_this();
  finishResult_ =
      runTask(pool_, [self, path, failure](std::stop_token stop) { self->performFinish(path, failure, stop); });
  return finishResult_;
}

void ExternalDeviceRecorder::removeTap() {
  logger_.info("[%{public}s] Uninstalling tap.", identifier_);
  {
    std::lock_guard lock(tapMutex_);
    tapSubscription_.reset();
  }
  logger_.notice("[%{public}s] Uninstalled tap.", identifier_);
}

// Runs on the pool, and what it throws becomes the failure of the future that finish() returned.
// All three paths remove the tap first; events that still arrive until then are turned away by the
// status.
void ExternalDeviceRecorder::performFinish(FinishPath path, std::exception_ptr failure, const std::stop_token& stop) {
  switch (path) {
    case FinishPath::normal:
      finishNormally(stop);
      return;
    case FinishPath::neverStarted: {
      removeTap();
      assetWriter_->cancelWriting();
      std::error_code ignored;
      // Deleted only after the writer is cancelled. The error_code form reports a failed deletion
      // by returning false instead of throwing, so it cannot replace the failure thrown below.
      if (std::filesystem::remove(outputURL_, ignored))
        logger_.info("[%{public}s] Removed the movie, which never started.", identifier_);
      std::rethrow_exception(failure);
    }
    case FinishPath::writerFailed:
      // The file stays where it is on this path, with whatever was written before the error.
      removeTap();
      logStatistics();
      if (failure) std::rethrow_exception(failure);
      throw ExternalDeviceRecorderError(ExternalDeviceRecorderError::Case::finalizationFailed);
  }
}

void ExternalDeviceRecorder::finishNormally(const std::stop_token& stop) {
  removeTap();

  logger_.info(
      "[%{public}s] Appending extra timed metadata groups outside session range to prevent single group issues.",
      identifier_);
  // Read once, after the tap is gone, and used three times: both closing groups and the end of the
  // session must agree on the same moment.
  const MediaTime end = hostTime();
  orientationBuffer_->append(Layout::closingOrientation(end).avTimedMetadataGroup);
  sampleTimingBuffer_->append(Layout::closingSampleTiming(end).avTimedMetadataGroup);
  logger_.notice(
      "[%{public}s] Appended extra timed metadata groups outside session range to prevent single group issues.",
      identifier_);

  logger_.info("[%{public}s] Marking all buffers as finished.", identifier_);
  // The markers go in after the closing groups because a buffer drops what is appended behind its
  // marker.
  videoBuffer_->appendFinishedMarker();
  audioBuffer_->appendFinishedMarker();
  orientationBuffer_->appendFinishedMarker();
  sampleTimingBuffer_->appendFinishedMarker();
  logger_.notice("[%{public}s] Marked all buffers as finished.", identifier_);

  logger_.info("[%{public}s] Flushing all buffers.", identifier_);
  // All four waits are requested before the first is waited for, so a stop request can cancel
  // every one of them, whichever the loop is at.
  std::vector<Future<void>> waits = {videoBuffer_->waitForCompleteFlush(), audioBuffer_->waitForCompleteFlush(),
                                     orientationBuffer_->waitForCompleteFlush(),
                                     sampleTimingBuffer_->waitForCompleteFlush()};
  // Declared after waits, which it refers to, so it is destroyed first. Its destructor also waits
  // for a callback running on another thread, so the vector cannot go away under it.
  std::stop_callback cancelWaits(stop, [&waits] {
    for (const auto& wait : waits) wait.cancel();
  });
  std::exception_ptr firstError;
  // Every wait is seen through, even after an error, so none is left pending on return. The first
  // error in vector order is kept: if audio fails, orientation and sample timing are cancelled,
  // and their cancellation errors are ignored.
  for (const auto& wait : waits) {
    try {
      wait.get();
    } catch (...) {
      if (!firstError) {
        firstError = std::current_exception();
        for (const auto& other : waits) other.cancel();
      }
    }
  }
  // Logged after the drain, when the written count has settled, and before the rethrow, so a
  // failed recording leaves its counts too.
  logStatistics();
  if (firstError) std::rethrow_exception(firstError);
  logger_.notice("[%{public}s] Flushed all buffers.", identifier_);

  logger_.info("[%{public}s] Ending AVAssetWriter session and finishing writing.", identifier_);
  try {
    // The session may end only once the buffers have handed over their samples, which is why any
    // flush error has left the method before this point.
    assetWriter_->endSession(end);
    assetWriter_->finishWriting().get();
  } catch (...) {
    // The status below says what happened.
  }
  // The writer's status decides the outcome, not whether a call above threw. Anything but
  // completed fails the recording, with the writer's own error where it has one.
  const AssetWriterStatus writerStatus = assetWriter_->status();
  if (writerStatus == AssetWriterStatus::completed) {
    logger_.notice("[%{public}s] Ended AVAssetWriter session and finished writing.", identifier_);
    logger_.notice("[%{public}s] Finished recording.", identifier_);
    return;
  }
  const auto error = assetWriter_->error();
  logger_.error("[%{public}s] AVAssetWriter failed to finish writing. Status: %{public}ld Error: %s", identifier_,
                static_cast<std::int64_t>(writerStatus), describe(error));
  if (error) std::rethrow_exception(error);
  throw ExternalDeviceRecorderError(ExternalDeviceRecorderError::Case::finalizationFailed);
}

}  // namespace rimlo
