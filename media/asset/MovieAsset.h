#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/threading/Executor.h"
#include "foundation/threading/Future.h"
#include "media/core/MediaGeometry.h"
#include "media/core/MediaTime.h"
#include "media/metadata/MediaMetadataItem.h"
#include "media/quicktime/FileSource.h"
#include "media/quicktime/QuickTimeMovie.h"
#include "media/quicktime/QuickTimeReaderError.h"
#include "media/quicktime/QuickTimeReaderLimits.h"

namespace rimlo {

class MovieAsset;

// What one load of a movie's properties gives: its three flags, its length and its own items.
// The reason texts say in words why a flag is not good, for a failure reason shown to the user;
// each is empty while its flag is good. Plain value.
struct MovieAssetProperties {
  // The container parsed completely and every track's tables agree with the file.
  bool isComposable = false;
  // Every video track's sample descriptions are HEVC (`hvc1` or `hev1`) whose `hvcC` opens
  // libavcodec's decoder (nothing is decoded). A movie without video passes: its sound plays.
  bool isPlayable = false;
  // A sample description is encrypted (`encv`, `enca`) or the index holds a `sinf` box.
  bool hasProtectedContent = false;
  MediaTime duration;                       // of the whole movie; invalid when not composable
  std::vector<MediaMetadataItem> metadata;  // the movie's own items, in file order

  std::string notComposableReason;  // the container's refusal, such as "no moov box: ..."
  std::string notPlayableReason;
  std::string protectedContentReason;
};

// One track of a movie asset, with its asset kept alive. Everything is read from the index the
// asset loaded (no I/O): cheap, any thread. Copies share the index.
class MovieAssetTrack {
 public:
  std::uint32_t trackID() const { return track().trackId; }
  QuickTimeMediaType mediaType() const { return track().mediaType; }
  // The presentation size of the track header, whole pixels.
  MediaSize naturalSize() const;
  // The track's own items (its `meta` and `udta` boxes), in file order.
  const std::vector<MediaMetadataItem>& metadata() const { return track().items; }
  // The part of the movie's time line the track shows.
  const MediaTimeRange& timeRange() const { return track().presentationRange; }
  // The presentation times of the samples the movie shows (those starting inside timeRange()), on
  // the movie's time line, in decode order. A walk of the sample tables: no sample is read.
  std::vector<MediaTime> samplePresentationTimes() const;
  // True when every sample description is a timed-metadata key table (`mebx`), so that the
  // track's samples can be read as groups.
  bool carriesTimedMetadataGroups() const;
  // A timed-metadata track's groups inside the movie, in track order (see QuickTimeTrack::groups).
  const std::vector<TimedMetadataGroup>& timedMetadataGroups() const { return track().groups; }

  const std::shared_ptr<const MovieAsset>& asset() const { return asset_; }
  const QuickTimeTrack& track() const { return movie_->tracks[index_]; }
  std::string logDescription() const;

 private:
  friend class MovieAsset;
  MovieAssetTrack(std::shared_ptr<const MovieAsset> asset, std::shared_ptr<const QuickTimeMovie> movie,
                  std::size_t index)
      : asset_(std::move(asset)), movie_(std::move(movie)), index_(index) {}

  std::shared_ptr<const MovieAsset> asset_;
  std::shared_ptr<const QuickTimeMovie> movie_;
  std::size_t index_ = 0;
};

// A movie file as the recording kit reads it: the media layer's stand-in for the platform's
// asset, over our QuickTime reader. The file is outside input: nothing in it is trusted.
//
// Loads run on the executor the asset was made with and return futures; the index is read once,
// by the first load, and kept. A file that cannot be read (QuickTimeReaderError readFailed, such
// as a missing file) fails that load with the error unchanged and is tried again by the next. A
// movie whose container is refused is not composable: its property load succeeds with
// `isComposable` false, and its track loads fail with the container's QuickTimeReaderError.
//
// Thread-safe; made and held by shared_ptr. The executor must outlive every load.
class MovieAsset : public std::enable_shared_from_this<MovieAsset> {
 public:
  // The movie at `path`; nothing is read until the first load.
  static std::shared_ptr<MovieAsset> atPath(std::filesystem::path path, Executor& loads,
                                            const QuickTimeReaderLimits& limits = {});
  // The movie at `path`, a file that lives only as long as `backing` (such as a private copy of
  // it): the asset holds `backing`, and so does every track taken from it.
  static std::shared_ptr<MovieAsset> atPath(std::filesystem::path path, std::shared_ptr<const void> backing,
                                            Executor& loads);
  // A movie in `source`, named `name` in logs.
  static std::shared_ptr<MovieAsset> fromSource(std::shared_ptr<const FileSource> source, std::string name,
                                                Executor& loads, const QuickTimeReaderLimits& limits = {});

  // The three flags, the duration and the movie's items, in one load.
  Future<MovieAssetProperties> loadProperties() const;
  // The tracks of `type`, in the order the file lists them.
  Future<std::vector<MovieAssetTrack>> loadTracks(QuickTimeMediaType type) const;
  // Every track, in file order.
  Future<std::vector<MovieAssetTrack>> loadTracks() const;

  // The movie's bytes, for reading its samples: the source the asset was made over, or its file
  // opened anew. Throws QuickTimeReaderError(readFailed) when the file cannot be opened.
  std::shared_ptr<const FileSource> openSource() const;

  Executor& executor() const { return executor_; }
  const std::string& name() const { return name_; }
  std::string logDescription() const { return "MovieAsset(" + name_ + ")"; }

  struct Private;
  MovieAsset(Private, std::filesystem::path path, std::shared_ptr<const FileSource> source, std::string name,
             Executor& loads, const QuickTimeReaderLimits& limits, std::shared_ptr<const void> backing = nullptr);

 private:
  struct Index {
    MovieAssetProperties properties;
    std::shared_ptr<const QuickTimeMovie> movie;  // null when not composable
    std::optional<QuickTimeReaderError> refusal;  // the container's, when not composable
  };
  // The index, read on first use; throws QuickTimeReaderError(readFailed).
  std::shared_ptr<const Index> index() const;
  std::shared_ptr<const Index> readIndex(const FileSource& source) const;
  std::vector<MovieAssetTrack> tracks(const std::optional<QuickTimeMediaType>& type) const;

  const std::filesystem::path path_;  // empty for an asset over a source
  const std::shared_ptr<const void> backing_;
  const std::shared_ptr<const FileSource> source_;
  const std::string name_;
  Executor& executor_;
  const QuickTimeReaderLimits limits_;
  mutable std::mutex mutex_;                    // held while the index is read, so it is read once
  mutable std::shared_ptr<const Index> index_;  // guarded by mutex_
};

}  // namespace rimlo
