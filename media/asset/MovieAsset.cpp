#include "media/asset/MovieAsset.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "media/asset/MovieAssetChecks.h"
#include "media/quicktime/QuickTimeReader.h"

namespace rimlo {

MediaSize MovieAssetTrack::naturalSize() const {
  return {static_cast<double>(track().width), static_cast<double>(track().height)};
}

std::vector<MediaTime> MovieAssetTrack::samplePresentationTimes() const {
  const QuickTimeTrack& t = track();
  std::vector<MediaTime> times;
  times.reserve(t.samples.size());
  for (const auto& sample : t.samples) {
    const MediaTime time = t.time(sample.presentationTime);
    if (time >= t.presentationRange.start && time < t.presentationRange.end) times.push_back(time);
  }
  return times;
}

bool MovieAssetTrack::carriesTimedMetadataGroups() const {
  const auto& entries = track().sampleEntries;
  return std::all_of(entries.begin(), entries.end(), [](const QuickTimeSampleEntry& entry) {
    return std::holds_alternative<MetadataSampleEntry>(entry);
  });
}

std::string MovieAssetTrack::logDescription() const {
  static constexpr const char* kTypes[] = {"video", "audio", "timed metadata", "other"};
  const QuickTimeTrack& t = track();
  return "MovieAssetTrack(trackID " + std::to_string(t.trackId) + ", " + kTypes[static_cast<int>(t.mediaType)] + ", " +
         std::to_string(t.samples.size()) + " samples, " + asset_->name() + ")";
}

struct MovieAsset::Private {};

MovieAsset::MovieAsset(Private, std::filesystem::path path, std::shared_ptr<const FileSource> source, std::string name,
                       Executor& loads, const QuickTimeReaderLimits& limits, std::shared_ptr<const void> backing)
    : path_(std::move(path)),
      backing_(std::move(backing)),
      source_(std::move(source)),
      name_(std::move(name)),
      executor_(loads),
      limits_(limits) {}

std::shared_ptr<MovieAsset> MovieAsset::atPath(std::filesystem::path path, Executor& loads,
                                               const QuickTimeReaderLimits& limits) {
  std::string name = path.filename().string();
  return std::make_shared<MovieAsset>(Private{}, std::move(path), nullptr, std::move(name), loads, limits);
}

std::shared_ptr<MovieAsset> MovieAsset::atPath(std::filesystem::path path, std::shared_ptr<const void> backing,
                                               Executor& loads) {
  std::string name = path.filename().string();
  return std::make_shared<MovieAsset>(Private{}, std::move(path), nullptr, std::move(name), loads,
                                      QuickTimeReaderLimits{}, std::move(backing));
}

std::shared_ptr<MovieAsset> MovieAsset::fromSource(std::shared_ptr<const FileSource> source, std::string name,
                                                   Executor& loads, const QuickTimeReaderLimits& limits) {
  return std::make_shared<MovieAsset>(Private{}, std::filesystem::path(), std::move(source), std::move(name), loads,
                                      limits);
}

std::shared_ptr<const MovieAsset::Index> MovieAsset::readIndex(const FileSource& source) const {
  auto index = std::make_shared<Index>();
  MovieAssetProperties& properties = index->properties;
  try {
    auto movie = std::make_shared<const QuickTimeMovie>(QuickTimeReader::read(source, limits_));
    properties.protectedContentReason = asset::whereProtected(*movie, source, limits_);
    properties.notPlayableReason = asset::whyNotPlayable(*movie);
    properties.duration = movie->duration;
    properties.metadata = movie->items;
    index->movie = std::move(movie);
  } catch (const QuickTimeReaderError& error) {
    if (error.errorCase() == QuickTimeReaderError::Case::readFailed) throw;
    index->movie = nullptr;
    index->refusal = error;
    properties = {};
    properties.notComposableReason = error.what();
  }
  properties.isComposable = index->movie != nullptr;
  properties.isPlayable = properties.isComposable && properties.notPlayableReason.empty();
  properties.hasProtectedContent = properties.isComposable && !properties.protectedContentReason.empty();
  if (!properties.isComposable) properties.notPlayableReason = "the movie is not composable";
  return index;
}

std::shared_ptr<const MovieAsset::Index> MovieAsset::index() const {
  std::lock_guard lock(mutex_);
  if (index_) return index_;
  if (source_) {
    index_ = readIndex(*source_);
  } else {
    std::optional<PosixFileSource> file;
    try {
      file.emplace(path_);
    } catch (const std::system_error& error) {
      throw QuickTimeReaderError(QuickTimeReaderError::Case::readFailed,
                                 path_.string() + ": " + error.code().message());
    }
    index_ = readIndex(*file);
  }
  return index_;
}

std::shared_ptr<const FileSource> MovieAsset::openSource() const {
  if (source_) return source_;
  try {
    return std::make_shared<PosixFileSource>(path_);
  } catch (const std::system_error& error) {
    throw QuickTimeReaderError(QuickTimeReaderError::Case::readFailed, path_.string() + ": " + error.code().message());
  }
}

std::vector<MovieAssetTrack> MovieAsset::tracks(const std::optional<QuickTimeMediaType>& type) const {
  const auto loaded = index();
  if (!loaded->movie) throw *loaded->refusal;
  std::vector<MovieAssetTrack> result;
  for (std::size_t i = 0; i < loaded->movie->tracks.size(); ++i) {
    if (!type || loaded->movie->tracks[i].mediaType == *type) result.push_back({shared_from_this(), loaded->movie, i});
  }
  return result;
}

Future<MovieAssetProperties> MovieAsset::loadProperties() const {
  auto self = shared_from_this();
  return runTask(executor_, [self](std::stop_token) { return self->index()->properties; });
}

Future<std::vector<MovieAssetTrack>> MovieAsset::loadTracks(QuickTimeMediaType type) const {
  auto self = shared_from_this();
  return runTask(executor_, [self, type](std::stop_token) { return self->tracks(type); });
}

Future<std::vector<MovieAssetTrack>> MovieAsset::loadTracks() const {
  auto self = shared_from_this();
  return runTask(executor_, [self](std::stop_token) { return self->tracks(std::nullopt); });
}

}  // namespace rimlo
