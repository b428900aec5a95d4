#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "foundation/Bytes.h"
#include "media/core/MediaTime.h"
#include "media/metadata/TimedMetadataGroup.h"
#include "media/quicktime/FileSink.h"
#include "media/quicktime/QuickTimeMovieIndex.h"
#include "media/quicktime/QuickTimeTrackDescription.h"
#include "media/quicktime/QuickTimeWriterError.h"

namespace rimlo {

// One encoded sample to append. Times are host times (any timescale; they are rounded to the
// track's). An invalid decode time means "the presentation time" (no reordering).
struct QuickTimeSampleInput {
  ByteView data;
  MediaTime presentationTime;
  MediaTime decodeTime;
  MediaTime duration;  // its own duration, when it has one (an audio packet)
  bool isSync = true;
};

// Writes one QuickTime movie: `ftyp` ('qt  '), one `mdat` with a 64-bit size, then the index
// (`moov`) when the movie is finished. Samples are stored in chunks of at most half a second per
// track, the tracks' chunks interleaved as they fill.
//
// Session semantics: movie time 0 is the session's start and the movie ends at the session's
// end. A track whose media starts later begins with an empty edit; media before the start (a
// group set before the recording) or after the end (closing groups) stays in the file but
// outside every edit.
//
// Use: addTrack and setMovieItems, startWriting, startSession, the appends, endSession, finish.
// Not thread-safe: one thread or serial queue at a time.
//
// Failure: a write error fails the writer with the error's text; appends then return false and
// finish() throws it. When the disk (or quota, or file size limit) runs out of room, the writer
// cuts the media back to the last whole second of samples written on every track, which frees
// room, and writes the index for what is left at once, so the movie up to there stays readable;
// the error then carries that length as `keptDuration`. Nothing is reported as success that did
// not happen: finish() returns only for a complete movie.
class QuickTimeWriter {
 public:
  enum class Status { preparing, writing, failed, finished };

  explicit QuickTimeWriter(std::unique_ptr<FileSink> sink);

  // Adds a track (before startWriting); returns its track id: 1 for the first, then 2 and so on.
  // Throws QuickTimeWriterError(invalidInput) for a timescale below 1, an audio rate the format
  // cannot hold, a timed-metadata track without a `mebx` entry, or (invalidState) after start.
  std::uint32_t addTrack(QuickTimeTrackDescription description);
  // Gives a video or audio track its format late: its sample description, timescale and encoder
  // delay, until its first sample is appended (an encoder that opens at its source's first
  // sample knows only then). Throws QuickTimeWriterError: invalidInput as addTrack does, or for
  // a description of another kind than the track's; invalidState once the track has a sample.
  void setTrackFormat(std::uint32_t trackId, QuickTimeSampleEntry sampleEntry, std::int32_t timescale,
                      std::int64_t encoderDelay);
  // The movie's own items (its `meta` box), in order; before startWriting.
  void setMovieItems(std::vector<MediaMetadataItem> items);
  // Writes the file's header. Throws QuickTimeWriterError (writeFailed, or invalidState when
  // called twice or a track describes one that does not exist).
  void startWriting();
  // Movie time 0 is `sourceTime` (a valid host time). Throws invalidState unless writing
  // started and no session did.
  void startSession(MediaTime sourceTime);
  // Appends a sample to a video or audio track. Returns false, keeping nothing, once the writer
  // has failed or finished. Throws QuickTimeWriterError(invalidInput) for a sample that cannot be
  // stored (empty, an unknown track, a decode time before the previous one, a gap beyond 32 bits
  // of the track's ticks) and invalidState before the session started; the writer stays usable.
  bool appendSample(std::uint32_t trackId, const QuickTimeSampleInput& sample);
  // Appends a group to a timed-metadata track as one sample starting at its start time (valid,
  // not before the previous group's); it lasts until the next group begins. Keys the track's key
  // table lacks join it. Returns and throws as appendSample.
  bool appendTimedMetadataGroup(std::uint32_t trackId, const TimedMetadataGroup& group);
  // The movie ends at `sourceTime`. Without it, at the end of the latest video or audio sample.
  void endSession(MediaTime sourceTime);
  // Writes what is pending and the index, and synchronises the file. Returns the movie's
  // duration; throws QuickTimeWriterError when the movie is not complete (see above). Once.
  MediaTime finish();

  Status status() const { return status_; }
  // Why the writer failed, once it has.
  const std::optional<QuickTimeWriterError>& error() const { return error_; }

 private:
  struct Track {
    quicktime::TrackRecord record;
    Bytes pending;                   // the bytes of the chunk being filled
    std::uint32_t firstPending = 0;  // its first sample
  };

  bool append(std::uint32_t trackId, ByteView data, MediaTime presentation, MediaTime decode, MediaTime duration,
              bool isSync, bool timedMetadata);
  Track& trackFor(std::uint32_t trackId, bool timedMetadata);
  // Writes the pending chunk of `track` at the end of the media; false after a failure.
  bool flush(Track& track);
  // Writes the pending chunks whose first sample lies at or before `limit`.
  bool flushOlderThan(MediaTime limit);
  bool flushAll();
  MediaTime defaultSessionEnd() const;
  void writeIndex(const std::vector<std::uint32_t>& kept, MediaTime sessionEnd, std::uint64_t mediaEnd);
  void fail(const std::system_error& error);
  // Cuts the media back to the last whole second written on every track and indexes that.
  void keepWhatFits();

  std::unique_ptr<FileSink> sink_;
  std::vector<Track> tracks_;
  std::vector<MediaMetadataItem> movieItems_;
  Status status_ = Status::preparing;
  bool started_ = false;  // startWriting ran
  MediaTime sessionStart_;
  MediaTime sessionEnd_;
  std::uint64_t mediaEnd_ = 0;  // where the next chunk goes
  std::optional<QuickTimeWriterError> error_;
};

}  // namespace rimlo
