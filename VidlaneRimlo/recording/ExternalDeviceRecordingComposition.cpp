#include <algorithm>
#include <numbers>

#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingCompositionError.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingCompositionInstruction.h"
#include "VidlaneRimlo/recording/VideoCompositionValidationLogger.h"
#include "foundation/logging/Logger.h"
#include "media/composition/VideoCompositionValidation.h"

namespace rimlo {

namespace {

using Orientation = ExternalDeviceRecording::DeviceOrientation;
using Animation = ExternalDeviceRecording::RotationAnimation;
using Instruction = ExternalDeviceRecordingCompositionInstruction;

const Logger& logger() {
  static const Logger instance = Logger::kit("VidlaneRimlo/ExternalDeviceRecordingComposition");
  return instance;
}

constexpr MediaTime kTweenDuration(25, 60);
constexpr MediaTime kFrameDuration(1, 30);

double deviceRotation(Orientation orientation) {
  switch (orientation) {
    case Orientation::portrait:
      return 0;
    case Orientation::portraitUpsideDown:
      return std::numbers::pi;
    case Orientation::landscapeRight:
      return -std::numbers::pi / 2;
    case Orientation::landscapeLeft:
      return std::numbers::pi / 2;
  }
  return 0;
}

// As the labels show them, from the table rather than computed, so -90 never reads -89.99...
std::string_view degreesText(Orientation orientation) {
  switch (orientation) {
    case Orientation::portrait:
      return "0.0";
    case Orientation::portraitUpsideDown:
      return "180.0";
    case Orientation::landscapeRight:
      return "-90.0";
    case Orientation::landscapeLeft:
      return "90.0";
  }
  return "0.0";
}

double videoRotation(Animation animation) {
  switch (animation) {
    case Animation::instant:
      return 0;
    case Animation::clockwise:
      return -std::numbers::pi / 2;
    case Animation::counterClockwise:
      return std::numbers::pi / 2;
  }
  return 0;
}

std::string label(Orientation orientation) {
  return std::string(caseName(orientation)) + " - " + std::string(degreesText(orientation));
}

std::vector<Instruction> instructionsFor(const ExternalDeviceRecording& recording, const MediaTimeRange& full) {
  const std::uint32_t trackID = recording.videoTrack().trackID();
  const DeviceModel::PixelSize screen = recording.deviceModel().screenPixelSize();
  std::vector<Instruction> instructions;
  const ExternalDeviceRecording::OrientationRange* previous = nullptr;
  for (const auto& range : recording.orientationRanges()) {
    const double w = range.dimensions.width;
    const double h = range.dimensions.height;
    const MediaSize native = w < h ? MediaSize{screen.width, screen.height} : MediaSize{screen.height, screen.width};
    const MediaSize scale{native.width / w, native.height / h};
    const double m = std::max(w, h);
    const MediaRect rect{(m - w) / 2, (m - h) / 2, w, h};
    const double rotation = deviceRotation(range.deviceOrientation);
    const MediaTimeRange& time = range.timeRange;
    if (previous != nullptr && range.rotationAnimation != Animation::instant && time.duration() > kTweenDuration) {
      const MediaTime tweenEnd = time.start + kTweenDuration;
      auto tween =
          Instruction::tween(trackID, {time.start, tweenEnd}, rect, scale, rotation,
                             videoRotation(range.rotationAnimation), deviceRotation(previous->deviceOrientation));
      tween.debugText = "animation to " + label(range.deviceOrientation);
      instructions.push_back(std::move(tween));
      auto remainder = Instruction::plain(trackID, {tweenEnd, time.end}, rect, scale, rotation);
      remainder.debugText = "remainder " + label(range.deviceOrientation);
      instructions.push_back(std::move(remainder));
    } else {
      instructions.push_back(Instruction::plain(trackID, time, rect, scale, rotation));
      instructions.back().debugText =
          "instruction #" + std::to_string(instructions.size()) + " " + label(range.deviceOrientation);
    }
    previous = &range;
  }
  // Only the end is widened: the first instruction keeps its start at the first frame time.
  if (!instructions.empty() && instructions.back().timeRange.end < full.end) {
    instructions.back().timeRange.end = full.end;
  }
  return instructions;
}

void startValidation(const VideoComposition& videoComposition, const std::shared_ptr<const MovieAsset>& asset,
                     const MediaTimeRange& full) {
  logger().info("Validating composition asynchronous.");
  validateVideoComposition(videoComposition, asset, full, std::make_shared<VideoCompositionValidationLogger>(false))
      .then(ImmediateExecutor::instance(), [](const Future<bool>& validated) {
        if (validated.hasError()) return;
        logger().notice("Validated composition asynchronous.");
      });
}

}  // namespace

ExternalDeviceRecording::CompositionParts ExternalDeviceRecording::makeComposition(
    const VideoCompositorFactory& compositorFactory, MediaSize size) const {
  const MediaTimeRange full{MediaTime(0, duration_.timescale), duration_};

  CompositionParts parts;
  parts.trackComposition.naturalSize = size;
  CompositionTrack* video = parts.trackComposition.addMutableTrack(QuickTimeMediaType::video);
  if (video == nullptr) {
    logger().error("Cannot add mutable video track");
    throw ExternalDeviceRecordingCompositionError(ExternalDeviceRecordingCompositionError::Case::cantCreateComposition);
  }
  video->insertTimeRange(full, videoTrack_, MediaTime::zero());
  for (const auto& audioTrack : audioTracks_) {
    CompositionTrack* audio = parts.trackComposition.addMutableTrack(QuickTimeMediaType::audio);
    if (audio == nullptr) continue;
    audio->insertTimeRange(full, audioTrack, MediaTime::zero());
  }

  VideoComposition& videoComposition = parts.videoComposition;
  videoComposition.frameDuration = kFrameDuration;
  videoComposition.renderSize = parts.trackComposition.naturalSize;
  for (auto& instruction : instructionsFor(*this, full)) {
    videoComposition.instructions.push_back(std::make_shared<const Instruction>(std::move(instruction)));
  }
  videoComposition.customVideoCompositor = compositorFactory;
  parts.naturalSize = naturalSize_;

  startValidation(videoComposition, asset_, full);
  return parts;
}

}  // namespace rimlo
