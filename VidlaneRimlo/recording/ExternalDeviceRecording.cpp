#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"

#include "VidlaneRimlo/recording/ExternalDeviceRecordingLog.h"
#include "VidlaneRimlo/recording/OrientationRanges.h"
#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "VidlaneRimlo/recording/RecordingRefusal.h"

namespace rimlo {

namespace {

using recording::quotedForReason;
using recording::refuseAsset;
using recording::refuseMetadata;

void checkFlags(const MovieAssetProperties& properties) {
  const Logger& log = recording::externalDeviceRecordingLogger();
  if (!properties.isComposable) {
    log.error("Asset is not composable");
    refuseAsset("Asset is not composable: " + properties.notComposableReason);
  }
  if (!properties.isPlayable) {
    log.error("Asset is not playable");
    refuseAsset("Asset is not playable: " + properties.notPlayableReason);
  }
  if (properties.hasProtectedContent) {
    log.error("Asset has protected content");
    refuseAsset("Asset has protected content: " + properties.protectedContentReason);
  }
}

std::string describe(const std::vector<MetadataItem>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? ", " : "") + items[i].logDescription();
  return text + "]";
}

const MetadataItem* first(const std::vector<MetadataItem>& items, MetadataItem::Key key) {
  for (const auto& item : items) {
    if (item.key == key) return &item;
  }
  return nullptr;
}

void checkMarker(const std::vector<MetadataItem>& items) {
  const MetadataItem* marker = first(items, MetadataItem::Key::vidlaneMarker);
  const auto text = marker != nullptr ? marker->avMetadataItem.stringValue() : std::nullopt;
  if (text == RecordedMovieLayout::kMarker) return;
  recording::externalDeviceRecordingLogger().error("No marker in Asset with correct value. marker:%{public}s",
                                                   marker != nullptr ? marker->logDescription() : std::string("nil"));
  refuseAsset(marker == nullptr ? std::string("No marker in Asset: the movie was not made by the recorder")
                                : "No marker in Asset with correct value: the marker is " +
                                      (text ? quotedForReason(*text) : std::string("not a text")));
}

std::pair<DeviceModel, DeviceFinish> modelAndFinish(const std::vector<MetadataItem>& items) {
  const MetadataItem* modelItem = first(items, MetadataItem::Key::externalDeviceModel);
  const MetadataItem* finishItem = first(items, MetadataItem::Key::externalDeviceFinish);
  const auto modelText = modelItem != nullptr ? modelItem->avMetadataItem.stringValue() : std::nullopt;
  const auto finishText = finishItem != nullptr ? finishItem->avMetadataItem.stringValue() : std::nullopt;
  const DeviceModel* model = nullptr;
  if (modelText) {
    for (const auto& candidate : DeviceModel::all()) {
      if (candidate.id == *modelText) {
        model = &candidate;
        break;
      }
    }
  }
  const auto finish = finishText ? deviceFinishFromRawValue(*finishText) : std::nullopt;
  if (model != nullptr && finish) return {*model, *finish};
  recording::externalDeviceRecordingLogger().error("No DeviceModel/DeviceFinish in Asset. metadata%{public}s",
                                                   describe(items));
  std::string reason = "No DeviceModel/DeviceFinish in Asset: ";
  if (!modelText) {
    reason += "no device model";
  } else if (model == nullptr) {
    reason += "the device model " + quotedForReason(*modelText) + " is not known";
  } else if (!finishText) {
    reason += "no finish";
  } else {
    reason += "the finish " + quotedForReason(*finishText) + " is not known";
  }
  refuseAsset(std::move(reason));
}

}  // namespace

ExternalDeviceRecording::ExternalDeviceRecording(DeviceModel deviceModel, DeviceFinish deviceFinish, MediaTime duration,
                                                 MediaSize naturalSize, std::shared_ptr<const MovieAsset> asset,
                                                 MovieAssetTrack videoTrack, std::vector<MovieAssetTrack> audioTracks,
                                                 std::vector<OrientationRange> orientationRanges)
    : deviceModel_(std::move(deviceModel)),
      deviceFinish_(deviceFinish),
      duration_(duration),
      naturalSize_(naturalSize),
      asset_(std::move(asset)),
      videoTrack_(std::move(videoTrack)),
      audioTracks_(std::move(audioTracks)),
      orientationRanges_(std::move(orientationRanges)) {}

Future<ExternalDeviceRecording> ExternalDeviceRecording::load(std::shared_ptr<const MovieAsset> asset) {
  Executor& executor = asset->executor();
  return runTask(executor, [asset = std::move(asset)](std::stop_token) { return read(asset); });
}

// Each load is awaited in turn on this task's thread; the pool grows while it waits, so the wait
// cannot starve the load.
ExternalDeviceRecording ExternalDeviceRecording::read(const std::shared_ptr<const MovieAsset>& asset) {
  const MovieAssetProperties properties = asset->loadProperties().get();
  checkFlags(properties);

  std::vector<MetadataItem> items;
  for (const auto& item : properties.metadata) items.push_back(recording::recogniseItem(item, "The movie"));
  checkMarker(items);
  auto [model, finish] = modelAndFinish(items);

  std::vector<MovieAssetTrack> videoTracks = asset->loadTracks(QuickTimeMediaType::video).get();
  std::vector<MovieAssetTrack> audioTracks = asset->loadTracks(QuickTimeMediaType::audio).get();
  if (videoTracks.empty()) {
    recording::externalDeviceRecordingLogger().error("Missing video track in Asset");
    refuseMetadata("Missing video track in Asset");
  }
  MovieAssetTrack videoTrack = videoTracks.front();
  const MediaSize naturalSize = videoTrack.naturalSize();
  const std::vector<MovieAssetTrack> metadataTracks = asset->loadTracks(QuickTimeMediaType::timedMetadata).get();
  auto ranges = recording::readOrientationRanges(videoTrack, metadataTracks);
  return ExternalDeviceRecording(std::move(model), finish, properties.duration, naturalSize, asset,
                                 std::move(videoTrack), std::move(audioTracks), std::move(ranges));
}

std::string_view caseName(ExternalDeviceRecording::DeviceOrientation orientation) {
  using O = ExternalDeviceRecording::DeviceOrientation;
  switch (orientation) {
    case O::portrait:
      return "portrait";
    case O::portraitUpsideDown:
      return "portraitUpsideDown";
    case O::landscapeRight:
      return "landscapeRight";
    case O::landscapeLeft:
      return "landscapeLeft";
  }
  return "portrait";
}

std::string_view caseName(ExternalDeviceRecording::RotationAnimation animation) {
  using A = ExternalDeviceRecording::RotationAnimation;
  switch (animation) {
    case A::instant:
      return "instant";
    case A::clockwise:
      return "clockwise";
    case A::counterClockwise:
      return "counterClockwise";
  }
  return "instant";
}

}  // namespace rimlo
