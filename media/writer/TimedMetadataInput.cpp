#include "media/writer/QuickTimeInputs.h"

namespace rimlo::writer {

TimedMetadataInput::TimedMetadataInput(AssetWriterInputSettings settings, std::shared_ptr<WriterCore> core)
    : QuickTimeInput(std::move(settings), std::move(core)) {}

QuickTimeTrackDescription TimedMetadataInput::open() {
  QuickTimeTrackDescription track;
  track.mediaType = QuickTimeMediaType::timedMetadata;
  track.timescale = mediaTimeScale() > 0 ? mediaTimeScale() : 60000;
  track.sampleEntry =
      MetadataSampleEntry{fourcc("mebx"), settings().sourceFormatHint.value_or(MetadataFormatDescription())};
  track.items = metadata();
  return track;
}

void TimedMetadataInput::begin(std::uint32_t trackId) {
  {
    std::lock_guard lock(mutex_);
    trackId_ = trackId;
    writing_ = true;
  }
  updateReadiness(true);
}

bool TimedMetadataInput::appendTimedMetadataGroup(const TimedMetadataGroup& group) {
  std::lock_guard lock(mutex_);
  if (!writing_ || finished_) return false;
  return core_->appendGroup(trackId_, group);
}

void TimedMetadataInput::markAsFinished() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  updateReadiness(false);
}

void TimedMetadataInput::finishAndWait() {
  markAsFinished();
}

void TimedMetadataInput::writerStopped() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  updateReadiness(false);
}

}  // namespace rimlo::writer
