#include "VidlaneRimlo/recording/RecordSessionHelper.h"

#include "foundation/errors/DescribeError.h"
#include "foundation/errors/LocalizedError.h"

namespace rimlo {

namespace {

std::string describe(const std::exception_ptr& error) {
  return describeError(error, "-");
}

std::string describe(const std::vector<SampleAttachments>& attachments) {
  std::string text = "[";
  for (const auto& dictionary : attachments) {
    if (text.size() > 1) text += ", ";
    text += "[";
    bool first = true;
    for (const auto& [key, value] : dictionary) {
      if (!first) text += ", ";
      first = false;
      text += key + ": " + value;
    }
    text += "]";
  }
  return text + "]";
}

}  // namespace

RecordSessionHelper::RecordSessionHelper(Executor& pool) : videoQueue_("Vidlane.VideoDataSampleBufferQueue", pool) {}

bool RecordSessionHelper::isRecording() const {
  std::lock_guard lock(mutex_);
  return isRecording_;
}

bool RecordSessionHelper::setRecording(bool recording) {
  std::lock_guard lock(mutex_);
  if (isRecording_ == recording) return false;
  isRecording_ = recording;
  return true;
}

void RecordSessionHelper::setOutputs(std::vector<Output> outputs) {
  std::vector<Writing> writings;
  for (auto& output : outputs) writings.push_back({std::move(output), std::nullopt, std::nullopt});
  std::lock_guard lock(mutex_);
  writings_ = std::move(writings);
}

std::vector<RecordSessionHelper::Output> RecordSessionHelper::outputs() const {
  std::lock_guard lock(mutex_);
  std::vector<Output> outputs;
  for (const auto& writing : writings_) outputs.push_back(writing.output);
  return outputs;
}

void RecordSessionHelper::setGotFrame(std::function<void()> gotFrame) {
  std::lock_guard lock(mutex_);
  gotFrame_ = std::move(gotFrame);
}

void RecordSessionHelper::clearGotFrame() {
  setGotFrame(nullptr);
}

std::vector<std::optional<MediaTime>> RecordSessionHelper::writtenEnds() const {
  std::lock_guard lock(mutex_);
  std::vector<std::optional<MediaTime>> ends;
  for (const auto& writing : writings_) ends.push_back(writing.writtenEnd);
  return ends;
}

RecordSessionHelper::Statistics RecordSessionHelper::statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

void RecordSessionHelper::captureOutput(const QUuid& inputID, const SampleBufferRef& sampleBuffer) {
  std::function<void()> gotFrame;
  {
    std::lock_guard lock(mutex_);
    ++statistics_.arrived;
    gotFrame = std::exchange(gotFrame_, nullptr);
    if (isRecording_) {
      for (auto& writing : writings_) {
        if (writing.output.videoInputID == inputID) append(writing, sampleBuffer);
      }
    }
  }
  // Outside the lock: it resumes the creation's wait, which may take the lock next.
  if (gotFrame) gotFrame();
}

void RecordSessionHelper::append(Writing& writing, const SampleBufferRef& sampleBuffer) {
  const auto& input = writing.output.assetWriterInput;
  if (!input) {
    logger_.debug("MISSING AssetWriterInput");
    return;
  }
  const MediaTime source = sampleBuffer->presentationTime();
  // Measured from the first frame a writer took, not the first one it was offered: a frame left
  // out as not ready must not leave a gap at the start of the movie.
  const MediaTime time = writing.firstFrame ? source - *writing.firstFrame : MediaTime::zero();
  logger_.debug("%{public}s", describe(sampleBuffer->sampleAttachments()));
  if (!input->isReadyForMoreMediaData()) {
    ++statistics_.notReady;
    logger_.debug("NOT ready %{public}s",
                  writing.output.assetWriter ? describe(writing.output.assetWriter->error()) : std::string("-"));
    return;
  }
  const MediaTime duration = sampleBuffer->duration();
  if (!input->append(sampleBuffer->retimed(time, duration))) {
    ++statistics_.notReady;
    logger_.debug("NOT ready %{public}s",
                  writing.output.assetWriter ? describe(writing.output.assetWriter->error()) : std::string("-"));
    return;
  }
  ++statistics_.written;
  if (!writing.firstFrame) writing.firstFrame = source;
  writing.writtenEnd = duration.isValid ? time + duration : time;
}

void RecordSessionHelper::captureOutputDidDrop(const SampleBufferRef& sampleBuffer) {
  std::string reasons = "[";
  for (const auto& attachments : sampleBuffer->sampleAttachments()) {
    const auto reason = attachments.find(kDroppedFrameReasonKey);
    if (reason == attachments.end()) continue;
    if (reasons.size() > 1) reasons += ", ";
    reasons += reason->second;
  }
  logger_.debug("Dropped sample buffer. %{public}s]", reasons);
}

}  // namespace rimlo
