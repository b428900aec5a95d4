#include "VidlaneRimlo/recording/RecordConfiguration.h"

namespace rimlo {

ExternalDeviceInput::ExternalDeviceInput(ExternalDeviceRef externalDevice, bool recordAudio, bool animateRotation,
                                         bool clipRoundedCorners)
    : recordAudio(recordAudio),
      animateRotation(animateRotation),
      clipRoundedCorners(clipRoundedCorners),
      id_(QUuid::createUuid()),
      externalDevice_(std::move(externalDevice)) {}

VideoFileOutput::VideoFileOutput(std::filesystem::path url, AVFileType fileType, QUuid videoInputID,
                                 std::optional<QUuid> audioInputID)
    : url(std::move(url)),
      fileType(fileType),
      videoInputID(videoInputID),
      audioInputID(audioInputID),
      id_(QUuid::createUuid()) {}

const ExternalDeviceInput* RecordConfiguration::input(const QUuid& id) const {
  for (const auto& input : externalDeviceInputs) {
    if (input.id() == id) return &input;
  }
  return nullptr;
}

std::string RecordConfiguration::debugDescription() const {
  return "RecordConfiguration inputs:" + std::to_string(externalDeviceInputs.size()) +
         " outputs:" + std::to_string(videoFileOutputs.size());
}

}  // namespace rimlo
