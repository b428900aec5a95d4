#include "VidlaneRimlo/recording/RecordSession.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "VidlaneRimlo/VidlaneInternalError.h"
#include "foundation/threading/TimeLimit.h"
#include "media/writer/QuickTimeAssetWriter.h"
#include "media/writer/RecordingOutputSettings.h"
#include "platform/PlatformBackends.h"

namespace rimlo {

namespace {

constexpr std::int32_t kSide = 2880;

std::string seconds(Clock::Duration duration) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, std::chrono::duration<double>(duration).count()).ptr;
  return std::string(text, end);
}

std::string describe(const VideoOutputSettings& video) {
  return "[AVVideoCodecKey: hevc, AVVideoWidthKey: " + std::to_string(video.width) +
         ", AVVideoHeightKey: " + std::to_string(video.height) + ", quality: " + std::to_string(video.quality) +
         ", keyFrameIntervalSeconds: " +
         seconds(std::chrono::duration_cast<Clock::Duration>(
             std::chrono::duration<double>(video.keyFrameIntervalSeconds))) +
         "]";
}

// The media subtype of a caps text ("video/x-raw, format=(string)NV12, ..."): its format field.
std::string mediaSubtype(const std::string& caps) {
  const auto at = caps.find("format=");
  if (at == std::string::npos) return "-";
  auto begin = caps.find(')', at);
  begin = begin == std::string::npos ? at + 7 : begin + 1;
  const auto end = caps.find_first_of(",; ", begin);
  return caps.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

RecordSession::Environment RecordSession::Environment::standard(Executor& pool, Clock& clock,
                                                                platform::PlatformBackends& backends) {
  Executor* executor = &pool;
  return Environment{pool,
                     clock,
                     backends.captureDevices(),
                     backends.cameraAccess(),
                     backends.screenCaptureDevices(),
                     [executor] { return platform::CaptureSession::make(*executor); },
                     [executor](const std::filesystem::path& path) -> std::shared_ptr<AssetWriter> {
                       return QuickTimeAssetWriter::create(path, *executor);
                     },
                     {}};
}

// --- creation

Future<std::shared_ptr<RecordSession>> RecordSession::make(RecordConfiguration configuration, ErrorHandler onError,
                                                           Environment environment) {
  Executor& pool = environment.pool;
  auto session =
      std::make_shared<RecordSession>(Private{}, std::move(configuration), std::move(onError), std::move(environment));
  return runTask(pool, [session](std::stop_token stop) mutable {
    session->prepare(stop);
    return session;
  });
}

RecordSession::RecordSession(Private, RecordConfiguration configuration, ErrorHandler onError, Environment environment)
    : pool_(environment.pool),
      clock_(environment.clock),
      captureDevices_(environment.captureDevices),
      cameraAccess_(environment.cameraAccess),
      screenCaptureDevices_(environment.screenCaptureDevices),
      makeCaptureSession_(std::move(environment.makeCaptureSession)),
      makeAssetWriter_(std::move(environment.makeAssetWriter)),
      timings_(environment.timings),
      onError_(std::move(onError)),
      helper_(std::make_shared<RecordSessionHelper>(environment.pool)),
      configuration_(std::move(configuration)) {}

RecordSession::~RecordSession() {
  helper_->clearGotFrame();
  std::vector<Capture> captures;
  {
    std::lock_guard lock(mutex_);
    captures = std::move(captures_);
    writerObservations_.clear();
  }
  // The captures first: once they are stopped no frame reaches the helper and its writers.
  for (const auto& capture : captures) capture.session->stopRunning();
}

void RecordSession::prepare(const std::stop_token& stop) {
  const RecordConfiguration configuration = this->configuration();
  helper_->setRecording(false);
  std::optional<std::string> sourceFormat;
  std::vector<Capture> captures;
  std::vector<RecordSessionHelper::Output> outputs;
  try {
    if (!configuration.externalDeviceInputs.empty()) {
      enableScreenCaptureDevices();
      checkCameraAuthorization();
    }
    captures = makeCaptures(configuration, sourceFormat);
    {
      std::lock_guard lock(mutex_);
      captures_ = captures;
      running_ = false;
    }
    outputs = makeOutputs(configuration, captures, sourceFormat);
    helper_->setOutputs(outputs);
    observeWriterErrors(outputs);
    startWriters(outputs);
    waitForFirstFrame(stop);
  } catch (...) {
    releaseAfterFailure(outputs);
    throw;
  }
}

void RecordSession::enableScreenCaptureDevices() {
  logger_.info("Enabling DAL");
  if (!screenCaptureDevices_.allow()) throw VidlaneInternalError(VidlaneInternalError::Case::couldntEnableDAL);
  logger_.notice("Enabled DAL");
}

void RecordSession::checkCameraAuthorization() {
  const auto status = cameraAccess_.status();
  if (status == platform::CameraAuthorizationStatus::authorized) return;
  logger_.error("AVCaptureDevice.authorizationStatus(for: .video) is %ld", static_cast<std::int64_t>(status));
  throw RecordError(RecordError::Case::missingCameraAuthorization);
}

std::vector<RecordSession::Capture> RecordSession::makeCaptures(const RecordConfiguration& configuration,
                                                                std::optional<std::string>& sourceFormat) {
  std::vector<Capture> captures;
  for (const auto& input : configuration.externalDeviceInputs) {
    const auto device = captureDevices_.device(input.externalDevice()->id());
    if (!device) throw VidlaneInternalError(VidlaneInternalError::Case::cantCreateAVCaptureDeviceForUniqueID);
    const auto deviceInput = device->makeInput();
    for (const auto& port : deviceInput->ports()) {
      // The stream's format once negotiated; a later input's replaces an earlier one's.
      if (port->mediaType() == MediaType::video && !port->formatDescription().empty())
        sourceFormat = port->formatDescription();
    }
    auto session = makeCaptureSession_();
    if (!session->canAddInput(deviceInput))
      throw VidlaneInternalError(VidlaneInternalError::Case::cantAddInputToCaptureSession);
    session->addInput(deviceInput);
    captures.push_back({input.id(), std::move(session)});
  }
  return captures;
}

std::vector<RecordSessionHelper::Output> RecordSession::makeOutputs(const RecordConfiguration& configuration,
                                                                    std::vector<Capture>& captures,
                                                                    const std::optional<std::string>& sourceFormat) {
  std::vector<RecordSessionHelper::Output> outputs;
  std::set<QUuid> delivering;
  for (const auto& output : configuration.videoFileOutputs) {
    const auto assistant = RecordingOutputSettings::make(OutputSettingsPreset::hevc3840x2160WithAlpha);
    if (!assistant) throw VidlaneInternalError::internalError("Can't setup AVOutputSettingsAssistant");
    auto video = assistant->videoSettings();
    if (!video) throw VidlaneInternalError::internalError("AVOutputSettingsAssistant has no videoSettings");
    video->width = kSide;
    video->height = kSide;
    {
      std::lock_guard lock(mutex_);
      if (assistant->row().asksForAlpha && !std::exchange(alphaLogged_, true)) {
        logger_.notice("%{public}s asks for HEVC with alpha, which libx265 cannot encode: writing plain HEVC.",
                       std::string(assistant->row().name));
      }
    }
    if (sourceFormat) {
      logger_.debug("SOURCE TYPE %{public}s %{public}s %{public}s", *sourceFormat, std::string("vide"),
                    mediaSubtype(*sourceFormat));
    } else {
      logger_.debug("SOURCE TYPE - - -");
    }
    logger_.debug("%{public}s", describe(*video));

    auto capture = std::find_if(captures.begin(), captures.end(),
                                [&](const Capture& candidate) { return candidate.inputID == output.videoInputID; });
    if (capture == captures.end()) {
      throw VidlaneInternalError::internalError(
          "The output " + output.id().toString(QUuid::WithoutBraces).toStdString() + " names no input.");
    }
    // One video output per capture; every output of that input takes its frames from the helper.
    if (delivering.insert(capture->inputID).second) {
      if (!capture->session->canAddVideoOutput())
        throw VidlaneInternalError(VidlaneInternalError::Case::cantAddOutputToCaptureSession);
      capture->session->addVideoOutput(platform::VideoOutputSettings{}, frameHandlers(capture->inputID));
    }

    // The movie is a QuickTime movie whatever `fileType` says.
    auto writer = makeAssetWriter_(output.url);
    outputs.push_back({output.videoInputID, output.url, writer, nullptr});
    AssetWriterInputSettings settings;
    settings.mediaType = AssetMediaType::video;
    settings.video = video;
    auto input = writer->makeInput(settings);
    input->setExpectsMediaDataInRealTime(true);
    writer->add(input);
    outputs.back().assetWriterInput = std::move(input);
  }
  return outputs;
}

platform::SampleOutputHandlers RecordSession::frameHandlers(const QUuid& inputID) const {
  const std::weak_ptr<RecordSessionHelper> weakHelper = helper_;
  return {[weakHelper, inputID](const SampleBufferRef& sampleBuffer) {
            if (auto helper = weakHelper.lock()) {
              helper->videoQueue().post([weakHelper, inputID, sampleBuffer] {
                if (auto target = weakHelper.lock()) target->captureOutput(inputID, sampleBuffer);
              });
            }
          },
          [weakHelper](const SampleBufferRef& sampleBuffer) {
            if (auto helper = weakHelper.lock()) {
              helper->videoQueue().post([weakHelper, sampleBuffer] {
                if (auto target = weakHelper.lock()) target->captureOutputDidDrop(sampleBuffer);
              });
            }
          }};
}

void RecordSession::observeWriterErrors(const std::vector<RecordSessionHelper::Output>& outputs) {
  std::vector<Subscription> observations;
  const std::weak_ptr<RecordSession> weak = weak_from_this();
  Executor* pool = &pool_;
  for (const auto& output : outputs) {
    const std::weak_ptr<AssetWriter> writer = output.assetWriter;
    observations.push_back(output.assetWriter->errorChanged.connect([pool, weak, writer] {
      // Not here: the writer reports from its own threads, which may hold its locks.
      pool->post([weak, writer] {
        auto self = weak.lock();
        auto failed = writer.lock();
        if (self && failed) self->writerFailed(failed->error());
      });
    }));
  }
  std::lock_guard lock(mutex_);
  writerObservations_ = std::move(observations);
}

void RecordSession::writerFailed(std::exception_ptr error) {
  if (!error) return;
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(errorReported_, true)) return;
  }
  logger_.error("The asset writer failed while recording.");
  error_.set(error);
  if (onError_) onError_(error);
}

void RecordSession::startWriters(const std::vector<RecordSessionHelper::Output>& outputs) {
  for (const auto& output : outputs) {
    // A writer that cannot start would take no frame: creation fails rather than record nothing.
    if (!output.assetWriter->startWriting()) {
      if (auto error = output.assetWriter->error()) std::rethrow_exception(error);
      throw VidlaneInternalError::internalError("The movie at " + output.url.string() + " could not be started.");
    }
    output.assetWriter->startSession(MediaTime::zero());
  }
}

void RecordSession::waitForFirstFrame(const std::stop_token& stop) {
  Promise<void> arrived;
  helper_->setGotFrame([arrived] { arrived.setValue(); });
  std::vector<Capture> captures;
  {
    std::lock_guard lock(mutex_);
    captures = captures_;
  }
  for (const auto& capture : captures) capture.session->startRunning();
  {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  const std::string limit = seconds(timings_.firstFrameLimit);
  const auto waited = withTimeLimit(arrived.future(), clock_, timings_.firstFrameLimit, [limit] {
    return std::make_exception_ptr(
        VidlaneInternalError::internalError("No frame arrived within " + limit + " seconds."));
  });
  std::stop_callback cancel(stop, [waited] { waited.cancel(); });
  waited.get();
}

void RecordSession::releaseAfterFailure(const std::vector<RecordSessionHelper::Output>& outputs) {
  helper_->clearGotFrame();
  helper_->setOutputs({});
  std::vector<Capture> captures;
  {
    std::lock_guard lock(mutex_);
    captures = std::move(captures_);
    captures_.clear();
    running_ = false;
    writerObservations_.clear();
  }
  for (const auto& capture : captures) capture.session->stopRunning();
  for (const auto& output : outputs) {
    output.assetWriter->cancelWriting();
    // The file is this writer's own (a writer never replaces one) and holds no frame.
    std::error_code ignored;
    std::filesystem::remove(output.url, ignored);
  }
}

// --- states

RecordConfiguration RecordSession::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

bool RecordSession::captureRunning() const {
  if (!running_ || captures_.empty()) return false;
  for (const auto& capture : captures_) {
    if (!capture.session->isRunning()) return false;
  }
  return true;
}

void RecordSession::start() {
  std::lock_guard lock(mutex_);
  // A stopped session's writers are finished: arming them again would record into nothing.
  if (stopped_) throw RecordError(RecordError::Case::alreadyStopped);
  if (!helper_->setRecording(true)) throw RecordError(RecordError::Case::alreadyRecording);
}

Future<void> RecordSession::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || !captureRunning())
      return makeFailedFuture<void>(std::make_exception_ptr(RecordError(RecordError::Case::alreadyStopped)));
    stopped_ = true;
    // Under the helper's lock: once this returns no frame is on its way into a writer.
    helper_->setRecording(false);
  }
  auto self = shared_from_this();
  return runTask(pool_, [self](std::stop_token) { self->finishMovies(); });
}

void RecordSession::finishMovies() {
  const auto outputs = helper_->outputs();
  const auto ends = helper_->writtenEnds();
  std::exception_ptr firstError;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& output = outputs[i];
    if (output.assetWriterInput) output.assetWriterInput->markAsFinished();
    try {
      // The last frame keeps its duration: the movie ends where that frame does.
      if (ends[i]) output.assetWriter->endSession(*ends[i]);
      output.assetWriter->finishWriting().get();
    } catch (...) {
      // The status below says what happened.
    }
    if (output.assetWriter->status() == AssetWriterStatus::completed) continue;
    auto error = output.assetWriter->error();
    logger_.error("The movie at %s could not be completed.", output.url.string());
    if (!error) {
      error = std::make_exception_ptr(
          VidlaneInternalError::internalError("The movie at " + output.url.string() + " could not be completed."));
    }
    if (!firstError) firstError = error;
  }
  if (firstError) std::rethrow_exception(firstError);
}

Future<void> RecordSession::updateConfiguration(RecordConfiguration configuration) {
  {
    std::lock_guard lock(mutex_);
    if (captureRunning()) {
      return makeFailedFuture<void>(
          std::make_exception_ptr(RecordError(RecordError::Case::cantUpdateConfigurationDuringRecording)));
    }
  }
  auto self = shared_from_this();
  return runTask(pool_, [self, configuration = std::move(configuration)](std::stop_token stop) mutable {
    std::vector<Capture> previous;
    {
      std::lock_guard lock(self->mutex_);
      self->configuration_ = std::move(configuration);
      previous = std::move(self->captures_);
      self->captures_.clear();
      self->errorReported_ = false;
    }
    for (const auto& capture : previous) capture.session->stopRunning();
    self->prepare(stop);
    std::lock_guard lock(self->mutex_);
    self->stopped_ = false;
  });
}

std::string RecordSession::debugDescription() const {
  return "RecordSession configuration:" + configuration().debugDescription();
}

// --- a device's own session

Future<std::shared_ptr<RecordSession>> startRecordSession(const ExternalDeviceRef& externalDevice,
                                                          std::filesystem::path url,
                                                          RecordSession::ErrorHandler onError,
                                                          RecordSession::Environment environment) {
  ExternalDeviceInput input(externalDevice, true, false, false);
  VideoFileOutput output(std::move(url), AVFileType::mpeg4, input.id(), input.id());
  RecordConfiguration configuration;
  configuration.addInput(std::move(input));
  configuration.addOutput(std::move(output));
  Executor& pool = environment.pool;
  return RecordSession::make(std::move(configuration), std::move(onError), std::move(environment))
      .then(pool, [](Future<std::shared_ptr<RecordSession>> made) {
        auto session = made.get();
        // A session that records already is released here, with the error.
        session->start();
        return session;
      });
}

}  // namespace rimlo
