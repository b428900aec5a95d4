/*
 * Drives a recording from set-up to a finished movie. Inputs made here share the writer's core, so
 * their samples reach the movie through it without passing through this class again. startWriting
 * opens the added inputs, registers their tracks and only then lets them begin. finishWriting
 * drains the inputs on the pool before it closes the movie. Status and error live in the core, and
 * the status checks here read them from there.
 */
#include "media/writer/QuickTimeAssetWriter.h"

#include <algorithm>
#include <cmath>

#include "media/codec/HevcEncoder.h"
#include "media/writer/AssetWriterError.h"

namespace rimlo {

namespace {

[[noreturn]] void invalidState(const std::string& message) {
  throw AssetWriterError(AssetWriterError::Case::invalidState, message);
}

}  // namespace

VideoEncoderFactory QuickTimeAssetWriter::standardVideoEncoders() {
  return [](const VideoOutputSettings& video) {
    HevcEncoderSettings settings;
    settings.width = video.width;
    settings.height = video.height;
    settings.quality = video.quality;
    settings.keyFrameIntervalSeconds = video.keyFrameIntervalSeconds;
    const double frameSeconds = video.expectedSourceFrameDuration.seconds();
    // The rate is rounded to a whole number and kept at 1 or more: 1001/30000 s gives 29.97, so
    // 30, while a 3 s frame rounds to 0 and becomes 1. A zero or negative duration falls back to
    // 60.
    settings.framesPerSecond = frameSeconds > 0 ? std::max(1, static_cast<int>(std::lround(1.0 / frameSeconds))) : 60;
    return openHevcEncoder(settings);
  };
}

std::shared_ptr<QuickTimeAssetWriter> QuickTimeAssetWriter::create(const std::filesystem::path& path, Executor& pool) {
  return create(std::make_unique<PosixFileSink>(path, 0600), pool, standardVideoEncoders());
}

std::shared_ptr<QuickTimeAssetWriter> QuickTimeAssetWriter::create(std::unique_ptr<FileSink> sink, Executor& pool,
                                                                   VideoEncoderFactory videoEncoders) {
  auto writer = std::make_shared<QuickTimeAssetWriter>(Private{}, std::move(sink), pool, std::move(videoEncoders));
  // The core keeps this callback and the writer owns the core, so a strong pointer here would form
  // a cycle and the destructor would never run.
  std::weak_ptr<QuickTimeAssetWriter> weak = writer;
  writer->core_->setOnFailure([weak] {
    if (auto self = weak.lock()) self->errorChanged.send();
  });
  return writer;
}

QuickTimeAssetWriter::QuickTimeAssetWriter(Private, std::unique_ptr<FileSink> sink, Executor& pool,
                                           VideoEncoderFactory videoEncoders)
    : pool_(pool),
      videoEncoders_(std::move(videoEncoders)),
      core_(std::make_shared<writer::WriterCore>(std::move(sink), pool)) {}

QuickTimeAssetWriter::~QuickTimeAssetWriter() {
  // Releasing inputs_ is not enough: a video input's thread holds its own input until it ends, so
  // each one has to be told to stop.
  for (const auto& input : inputs_) input->halt();
}

// The new input already shares the core, but it gets no track until add() puts it in inputs_.
std::shared_ptr<AssetWriterInput> QuickTimeAssetWriter::makeInput(AssetWriterInputSettings settings) {
  switch (settings.mediaType) {
    case AssetMediaType::video:
      if (!settings.video) throw AssetWriterError(AssetWriterError::Case::invalidSettings, "video without settings");
      return std::make_shared<writer::EncodedVideoInput>(std::move(settings), core_, videoEncoders_);
    case AssetMediaType::audio:
      if (!settings.audio) throw AssetWriterError(AssetWriterError::Case::invalidSettings, "sound without settings");
      return std::make_shared<writer::EncodedAudioInput>(std::move(settings), core_);
    case AssetMediaType::timedMetadata:
      return std::make_shared<writer::TimedMetadataInput>(std::move(settings), core_);
  }
  throw AssetWriterError(AssetWriterError::Case::invalidSettings, "an unknown media type");
}

bool QuickTimeAssetWriter::canAdd(const AssetWriterInput& input) const {
  // An input qualifies only if it was made for this very core, writing has not started and the
  // same object is not in the list yet.
  const auto* ours = dynamic_cast<const writer::QuickTimeInput*>(&input);
  if (ours == nullptr || ours->core() != core_ || core_->status() != AssetWriterStatus::unknown) return false;
  return std::none_of(inputs_.begin(), inputs_.end(), [&](const auto& added) { return added.get() == ours; });
}

void QuickTimeAssetWriter::add(std::shared_ptr<AssetWriterInput> input) {
  if (!input || !canAdd(*input)) invalidState("the input cannot be added");
  // The static cast relies on the dynamic_cast in canAdd having succeeded. The position in this
  // list later decides the track id.
  inputs_.push_back(std::static_pointer_cast<writer::QuickTimeInput>(std::move(input)));
}

void QuickTimeAssetWriter::setMetadata(std::vector<MediaMetadataItem> items) {
  metadata_ = std::move(items);
}

// Failures while opening or writing the header are not thrown: they are stored in the core and
// reported as false. A second call also returns false, but changes nothing.
bool QuickTimeAssetWriter::startWriting() {
  if (core_->status() != AssetWriterStatus::unknown) return false;
  std::vector<std::uint32_t> trackIds;
  try {
    std::vector<QuickTimeTrackDescription> tracks;
    for (const auto& input : inputs_) {
      QuickTimeTrackDescription track = input->open();
      for (const AssetWriterInput* described : input->describedInputs()) {
        // addTrack has not run yet, so the id is derived from the position: the input at index 2
        // is referred to as track 3. This relies on the movie numbering its tracks from 1 in the
        // order they are added.
        const auto at = std::find_if(inputs_.begin(), inputs_.end(),
                                     [&](const auto& candidate) { return candidate.get() == described; });
        // A reference to an input that was never added is left out, as an association the
        // movie cannot hold.
        if (at != inputs_.end())
          track.describedTrackIds.push_back(static_cast<std::uint32_t>(at - inputs_.begin()) + 1);
      }
      tracks.push_back(std::move(track));
    }
    // Tracks are added in the order of inputs_, so trackIds[i] belongs to inputs_[i] in the loop
    // that begins them.
    core_->withWriter([&](QuickTimeWriter& writer) {
      for (auto& track : tracks) trackIds.push_back(writer.addTrack(std::move(track)));
      writer.setMovieItems(metadata_);
      writer.startWriting();
    });
  } catch (const EncoderError& error) {
    // Encoder errors are wrapped so that error() yields an AssetWriterError; other exceptions are
    // stored as they came. The core has no inputs registered at this point, so fail() has none to
    // tell.
    core_->fail(std::make_exception_ptr(AssetWriterError(AssetWriterError::Case::encoderFailed, error.what())));
    return false;
  } catch (...) {
    core_->fail(std::current_exception());
    return false;
  }
  // Weak pointers, because each input holds the core strongly.
  std::vector<std::weak_ptr<writer::QuickTimeInput>> inputs(inputs_.begin(), inputs_.end());
  core_->setInputs(std::move(inputs));
  // The status must change before any begin(): a begun input may append at once, and the core
  // refuses samples unless it is writing.
  core_->setStatus(AssetWriterStatus::writing);
  for (std::size_t i = 0; i < inputs_.size(); ++i) inputs_[i]->begin(trackIds[i]);
  return true;
}

void QuickTimeAssetWriter::startSession(MediaTime sourceTime) {
  if (core_->status() != AssetWriterStatus::writing) invalidState("a session starts while writing");
  try {
    core_->withWriter([&](QuickTimeWriter& writer) { writer.startSession(sourceTime); });
  } catch (const QuickTimeWriterError& error) {
    invalidState(error.what());
  }
}

void QuickTimeAssetWriter::endSession(MediaTime sourceTime) {
  try {
    core_->withWriter([&](QuickTimeWriter& writer) { writer.endSession(sourceTime); });
  } catch (const QuickTimeWriterError& error) {
    invalidState(error.what());
  }
}

Future<void> QuickTimeAssetWriter::finishWriting() {
  auto self = shared_from_this();
  // The captured pointer keeps the writer, its inputs and its core alive until the task ends, even
  // if the caller lets go of the writer.
  return runTask(pool_, [self](std::stop_token) {
    const auto core = self->core_;
    if (core->status() != AssetWriterStatus::writing) {
      // A failed writer reports its original error again; one that was not started, was cancelled
      // or is already completed has no stored error and gets invalidState.
      if (auto error = core->error()) std::rethrow_exception(error);
      invalidState(std::string("finishing a writer that is ") + assetWriterStatusName(core->status()));
    }
    // The core's lock must not be held here, since the inputs need it to write what they still
    // have pending.
    for (const auto& input : self->inputs_) input->finishAndWait();
    // finishAndWait also returns when the writer failed meanwhile, so the error is checked before
    // the movie is closed.
    if (auto error = core->error()) std::rethrow_exception(error);
    try {
      core->withWriter([](QuickTimeWriter& writer) { writer.finish(); });
    } catch (...) {
      // Recorded before rethrowing, so that status() and error() agree with what the caller of
      // finishWriting receives.
      core->fail(std::current_exception());
      throw;
    }
    core->setStatus(AssetWriterStatus::completed);
  });
}

void QuickTimeAssetWriter::cancelWriting() {
  // Cancelling first makes the core refuse further samples while the inputs are being halted one
  // by one. After a failure or completion the status stays as it was, but the inputs are still
  // halted.
  core_->cancel();
  for (const auto& input : inputs_) input->halt();
}

}  // namespace rimlo
