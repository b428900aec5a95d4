#pragma once
#include <QUuid>
#include <QVariantMap>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VidlaneRimlo/discovery/ExternalDevice.h"

namespace rimlo {

// The kind of file an output asks for. A record session writes a QuickTime movie whatever it says.
enum class AVFileType { quickTimeMovie, mpeg4 };

// One device to capture. Its identifier is drawn at random when it is made and never changes;
// the three flags travel with the configuration and change nothing in the recording. A plain
// value; the device record is shared.
class ExternalDeviceInput {
 public:
  ExternalDeviceInput(ExternalDeviceRef externalDevice, bool recordAudio, bool animateRotation,
                      bool clipRoundedCorners);

  const QUuid& id() const { return id_; }
  const ExternalDeviceRef& externalDevice() const { return externalDevice_; }

  bool recordAudio;
  bool animateRotation;
  bool clipRoundedCorners;

 private:
  QUuid id_;
  ExternalDeviceRef externalDevice_;
};

// One movie to write: the frames of the input named by `videoInputID` go into the file at `url`.
// Its identifier is drawn at random when it is made and never changes; `fileType`, `audioInputID`
// and `outputSettings` travel with the configuration and change nothing in the recording.
class VideoFileOutput {
 public:
  VideoFileOutput(std::filesystem::path url, AVFileType fileType, QUuid videoInputID,
                  std::optional<QUuid> audioInputID);

  const QUuid& id() const { return id_; }

  std::filesystem::path url;
  AVFileType fileType;
  QUuid videoInputID;
  std::optional<QUuid> audioInputID;
  QVariantMap outputSettings;  // empty when made

 private:
  QUuid id_;
};

// What a record session records: devices as inputs, movie files as outputs, each in order.
struct RecordConfiguration {
  std::vector<ExternalDeviceInput> externalDeviceInputs;
  std::vector<VideoFileOutput> videoFileOutputs;

  void addInput(ExternalDeviceInput input) { externalDeviceInputs.push_back(std::move(input)); }
  void addOutput(VideoFileOutput output) { videoFileOutputs.push_back(std::move(output)); }
  // The input with `id`, or null.
  const ExternalDeviceInput* input(const QUuid& id) const;
  // "RecordConfiguration inputs:<count> outputs:<count>".
  std::string debugDescription() const;
};

// What a finished recording reports. Nothing yet: no operation makes or takes one.
struct RecordResult {};

}  // namespace rimlo
