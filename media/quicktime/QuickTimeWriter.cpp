#include "media/quicktime/QuickTimeWriter.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "media/quicktime/BoxWriter.h"
#include "media/quicktime/QuickTimeMetadataBoxes.h"

namespace rimlo {

namespace {

constexpr std::uint64_t kFileTypeSize = 20;
constexpr std::uint64_t kMediaHeaderSize = 16;  // a 64-bit mdat header
constexpr std::uint64_t kMediaStart = kFileTypeSize + kMediaHeaderSize;
constexpr MediaTime kMaxChunkDuration(1, 2);

[[noreturn]] void invalidInput(const std::string& message) {
  throw QuickTimeWriterError(QuickTimeWriterError::Case::invalidInput, message);
}
[[noreturn]] void invalidState(const std::string& message) {
  throw QuickTimeWriterError(QuickTimeWriterError::Case::invalidState, message);
}

bool isLackOfSpace(const std::system_error& error) {
  const int code = error.code().value();
  return code == ENOSPC || code == EDQUOT || code == EFBIG;
}

Bytes fileHeader() {
  BoxWriter writer;
  const auto ftyp = writer.begin(fourcc("ftyp"));
  writer.code(fourcc("qt  "));
  writer.u32(0);
  writer.code(fourcc("qt  "));
  writer.end(ftyp);
  // The media box's size stays 0 until the index is written: a reader of an unfinished movie
  // sees a media box running to the end of the file and no index.
  writer.u32(1);
  writer.code(fourcc("mdat"));
  writer.u64(0);
  return writer.take();
}

Bytes bigEndian64(std::uint64_t value) {
  BoxWriter writer;
  writer.u64(value);
  return writer.take();
}

}  // namespace

QuickTimeWriter::QuickTimeWriter(std::unique_ptr<FileSink> sink) : sink_(std::move(sink)) {}

std::uint32_t QuickTimeWriter::addTrack(QuickTimeTrackDescription description) {
  if (started_) invalidState("tracks are added before writing starts");
  if (description.timescale < 1) invalidInput("a track timescale below 1");
  if (description.encoderDelay < 0) invalidInput("a negative encoder delay");
  const bool isMetadata = description.mediaType == QuickTimeMediaType::timedMetadata;
  if (isMetadata != std::holds_alternative<MetadataSampleEntry>(description.sampleEntry)) {
    invalidInput("a timed-metadata track needs a mebx description, and only it");
  }
  if (const auto* audio = std::get_if<AudioSampleEntry>(&description.sampleEntry)) {
    if (audio->sampleRate == 0 || audio->sampleRate > 0xFFFF)
      invalidInput("an audio sample rate the format cannot hold");
  }
  if (std::holds_alternative<OtherSampleEntry>(description.sampleEntry)) invalidInput("an unknown sample description");
  for (const auto& item : description.items) {
    if (item.keySpace != kQuickTimeMetadataKeySpace || item.key.empty())
      invalidInput("a track item without a QuickTime key");
  }
  Track track;
  track.record.description = std::move(description);
  tracks_.push_back(std::move(track));
  return static_cast<std::uint32_t>(tracks_.size());
}

void QuickTimeWriter::setTrackFormat(std::uint32_t trackId, QuickTimeSampleEntry sampleEntry, std::int32_t timescale,
                                     std::int64_t encoderDelay) {
  if (trackId == 0 || trackId > tracks_.size()) invalidInput("track " + std::to_string(trackId) + " does not exist");
  auto& record = tracks_[trackId - 1].record;
  if (!record.samples.empty()) invalidState("a track's format is fixed by its first sample");
  if (sampleEntry.index() != record.description.sampleEntry.index()) invalidInput("a description of another kind");
  if (timescale < 1) invalidInput("a track timescale below 1");
  if (encoderDelay < 0) invalidInput("a negative encoder delay");
  if (const auto* audio = std::get_if<AudioSampleEntry>(&sampleEntry)) {
    if (audio->sampleRate == 0 || audio->sampleRate > 0xFFFF)
      invalidInput("an audio sample rate the format cannot hold");
  }
  if (std::holds_alternative<MetadataSampleEntry>(sampleEntry)) invalidInput("a timed-metadata track keeps its keys");
  record.description.sampleEntry = std::move(sampleEntry);
  record.description.timescale = timescale;
  record.description.encoderDelay = encoderDelay;
}

void QuickTimeWriter::setMovieItems(std::vector<MediaMetadataItem> items) {
  if (started_) invalidState("movie items are set before writing starts");
  for (const auto& item : items) {
    if (item.keySpace != kQuickTimeMetadataKeySpace || item.key.empty())
      invalidInput("a movie item without a QuickTime key");
  }
  movieItems_ = std::move(items);
}

void QuickTimeWriter::startWriting() {
  if (started_) invalidState("writing has started already");
  for (const auto& track : tracks_) {
    for (std::uint32_t id : track.record.description.describedTrackIds) {
      if (id == 0 || id > tracks_.size())
        invalidState("a track describes track " + std::to_string(id) + ", which does not exist");
    }
  }
  started_ = true;
  try {
    const Bytes header = fileHeader();
    sink_->writeAt(0, header);
  } catch (const std::system_error& error) {
    status_ = Status::failed;
    error_.emplace(QuickTimeWriterError::Case::writeFailed, error.code().message());
    throw *error_;
  }
  mediaEnd_ = kMediaStart;
  status_ = Status::writing;
}

void QuickTimeWriter::startSession(MediaTime sourceTime) {
  if (!started_) invalidState("the session starts after writing started");
  if (sessionStart_.isValid) invalidState("the session has started already");
  if (!sourceTime.isValid) invalidInput("an invalid session start");
  sessionStart_ = sourceTime;
}

void QuickTimeWriter::endSession(MediaTime sourceTime) {
  if (!sessionStart_.isValid) invalidState("the session ends after it started");
  if (!sourceTime.isValid || sourceTime < sessionStart_) invalidInput("a session end before its start");
  sessionEnd_ = sourceTime;
}

bool QuickTimeWriter::appendSample(std::uint32_t trackId, const QuickTimeSampleInput& sample) {
  return append(trackId, sample.data, sample.presentationTime,
                sample.decodeTime.isValid ? sample.decodeTime : sample.presentationTime, sample.duration, sample.isSync,
                false);
}

bool QuickTimeWriter::appendTimedMetadataGroup(std::uint32_t trackId, const TimedMetadataGroup& group) {
  if (status_ == Status::failed || status_ == Status::finished) return false;
  Track& track = trackFor(trackId, true);
  auto& entry = std::get<MetadataSampleEntry>(track.record.description.sampleEntry);
  // The key table gains a key only when the sample is taken.
  MetadataFormatDescription keys = entry.formatDescription;
  const Bytes sample = timedMetadataSample(group, keys);
  if (keys.keys().size() > 0xFFFF) invalidInput("too many keys in one track");
  const bool appended =
      append(trackId, sample, group.timeRange.start, group.timeRange.start, MediaTime::invalid(), true, true);
  if (appended) entry.formatDescription = std::move(keys);
  return appended;
}

QuickTimeWriter::Track& QuickTimeWriter::trackFor(std::uint32_t trackId, bool timedMetadata) {
  if (trackId == 0 || trackId > tracks_.size()) invalidInput("track " + std::to_string(trackId) + " does not exist");
  Track& track = tracks_[trackId - 1];
  const bool isMetadata = track.record.description.mediaType == QuickTimeMediaType::timedMetadata;
  if (isMetadata != timedMetadata) {
    invalidInput(timedMetadata ? "groups go to timed-metadata tracks" : "samples go to video and audio tracks");
  }
  return track;
}

bool QuickTimeWriter::append(std::uint32_t trackId, ByteView data, MediaTime presentation, MediaTime decode,
                             MediaTime duration, bool isSync, bool timedMetadata) {
  if (status_ == Status::failed || status_ == Status::finished) return false;
  if (!sessionStart_.isValid) invalidState("appends wait for the session to start");
  Track& track = trackFor(trackId, timedMetadata);
  auto& record = track.record;
  const std::int32_t scale = record.description.timescale;
  if (data.empty()) invalidInput("an empty sample");
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) invalidInput("a sample of 4 GiB or more");
  if (!presentation.isValid || !decode.isValid) invalidInput("a sample without a valid time");
  if (record.samples.size() >= std::numeric_limits<std::uint32_t>::max() - 1) invalidInput("too many samples");
  const std::int64_t decodeTicks = decode.convertScale(scale).value;
  const std::int64_t offset = presentation.convertScale(scale).value - decodeTicks;
  if (offset < std::numeric_limits<std::int32_t>::min() || offset > std::numeric_limits<std::int32_t>::max()) {
    invalidInput("presentation and decode times too far apart");
  }
  if (!record.samples.empty()) {
    const std::int64_t delta = decodeTicks - record.samples.back().decode;
    if (delta < 0) invalidInput("a sample decoded before the previous one");
    if (delta > std::numeric_limits<std::uint32_t>::max())
      invalidInput("a gap between samples beyond 32 bits of ticks");
  }
  // A chunk holds at most half a second of its track; a track that has fallen silent (a locked
  // screen) has its chunk written once the others are half a second further, so every track
  // reaches the disk close behind the latest sample.
  if (!flushOlderThan(MediaTime(decodeTicks, scale) - kMaxChunkDuration)) return false;
  if (track.pending.empty()) track.firstPending = static_cast<std::uint32_t>(record.samples.size());
  track.pending.insert(track.pending.end(), data.begin(), data.end());
  record.samples.push_back(quicktime::WrittenSample{decodeTicks, static_cast<std::int32_t>(offset),
                                                    static_cast<std::uint32_t>(data.size()), isSync});
  record.lastOwnDuration = duration.isValid ? std::max<std::int64_t>(duration.convertScale(scale).value, 0) : 0;
  return true;
}

bool QuickTimeWriter::flush(Track& track) {
  if (track.pending.empty()) return true;
  try {
    sink_->writeAt(mediaEnd_, track.pending);
  } catch (const std::system_error& error) {
    fail(error);
    return false;
  }
  const auto count = static_cast<std::uint32_t>(track.record.samples.size()) - track.firstPending;
  track.record.chunks.push_back(quicktime::WrittenChunk{mediaEnd_, track.firstPending, count});
  mediaEnd_ += track.pending.size();
  track.pending.clear();
  return true;
}

bool QuickTimeWriter::flushOlderThan(MediaTime limit) {
  for (auto& track : tracks_) {
    if (track.pending.empty()) continue;
    const auto& record = track.record;
    if (MediaTime(record.samples[track.firstPending].decode, record.description.timescale) <= limit && !flush(track))
      return false;
  }
  return true;
}

bool QuickTimeWriter::flushAll() {
  for (auto& track : tracks_) {
    if (!flush(track)) return false;
  }
  return true;
}

MediaTime QuickTimeWriter::defaultSessionEnd() const {
  MediaTime end = sessionStart_;
  for (const auto& track : tracks_) {
    const auto& record = track.record;
    if (record.description.mediaType == QuickTimeMediaType::timedMetadata || record.samples.empty()) continue;
    const auto& last = record.samples.back();
    const std::int64_t own = record.lastOwnDuration > 0 ? record.lastOwnDuration : 0;
    end = std::max(end, MediaTime(last.decode + last.compositionOffset + own, record.description.timescale));
  }
  return end;
}

void QuickTimeWriter::writeIndex(const std::vector<std::uint32_t>& kept, MediaTime sessionEnd, std::uint64_t mediaEnd) {
  std::vector<quicktime::TrackRecord> records;
  records.reserve(tracks_.size());
  for (const auto& track : tracks_) records.push_back(track.record);
  const Bytes movie = quicktime::buildMovieBox({records, kept, sessionStart_, sessionEnd, movieItems_});
  sink_->writeAt(kFileTypeSize + 8, bigEndian64(mediaEnd - kFileTypeSize));
  sink_->writeAt(mediaEnd, movie);
  sink_->sync();
}

MediaTime QuickTimeWriter::finish() {
  if (status_ == Status::failed) throw *error_;
  if (status_ == Status::finished) invalidState("the movie is finished already");
  if (!started_) invalidState("writing never started");
  if (!sessionStart_.isValid) invalidState("the session never started");
  if (!flushAll()) throw *error_;
  const MediaTime end = sessionEnd_.isValid ? sessionEnd_ : defaultSessionEnd();
  sessionEnd_ = end;
  std::vector<std::uint32_t> kept;
  for (const auto& track : tracks_) kept.push_back(static_cast<std::uint32_t>(track.record.samples.size()));
  try {
    writeIndex(kept, end, mediaEnd_);
  } catch (const std::system_error& error) {
    fail(error);
    throw *error_;
  }
  status_ = Status::finished;
  return end - sessionStart_;
}

void QuickTimeWriter::fail(const std::system_error& error) {
  status_ = Status::failed;
  error_.emplace(QuickTimeWriterError::Case::writeFailed, error.code().message());
  if (isLackOfSpace(error)) keepWhatFits();
}

void QuickTimeWriter::keepWhatFits() {
  if (!sessionStart_.isValid) return;
  // Every track has its samples before `complete` on the disk: chunks are written whole and in
  // order, so what is missing starts with a track's first pending sample.
  MediaTime complete = sessionEnd_.isValid ? sessionEnd_ : defaultSessionEnd();
  for (const auto& track : tracks_) {
    if (track.pending.empty()) continue;
    const auto& record = track.record;
    complete = std::min(complete, MediaTime(record.samples[track.firstPending].decode, record.description.timescale));
  }
  const auto wholeSeconds = static_cast<std::int64_t>((complete - sessionStart_).convertScale(1000).value / 1000);
  // The last whole second first; when even that index does not fit, ever further back.
  for (std::int64_t back = 0; wholeSeconds - back > 0; back = back == 0 ? 1 : back * 2) {
    const MediaTime cut = sessionStart_ + MediaTime(wholeSeconds - back, 1);
    std::vector<std::uint32_t> kept;
    std::uint64_t mediaEnd = kMediaStart;
    for (const auto& track : tracks_) {
      const auto& record = track.record;
      const std::uint32_t written =
          track.pending.empty() ? static_cast<std::uint32_t>(record.samples.size()) : track.firstPending;
      std::uint32_t count = 0;
      while (count < written && MediaTime(record.samples[count].decode, record.description.timescale) < cut) ++count;
      kept.push_back(count);
      mediaEnd = std::max(mediaEnd, quicktime::endOfKeptSamples(record, count));
    }
    try {
      sink_->truncate(mediaEnd);
      writeIndex(kept, cut, mediaEnd);
      error_.emplace(QuickTimeWriterError::Case::writeFailed, error_->message().value_or(""), cut - sessionStart_);
      return;
    } catch (const std::system_error& error) {
      if (!isLackOfSpace(error)) return;
    } catch (const QuickTimeWriterError&) {
      return;
    }
  }
}

}  // namespace rimlo
