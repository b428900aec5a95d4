/*
 * Looks a preset up in a constant table and copies its row into a value, from which the video and
 * audio settings are built on request. The frame durations are read at that moment, so they must
 * be set before videoSettings() is called.
 */
#include "media/writer/RecordingOutputSettings.h"

namespace rimlo {

const std::array<RecordingOutputSettings::Row, 2>& RecordingOutputSettings::table() {
  // Rows are found by their preset field, so their order is free.
  static constexpr std::array<Row, 2> rows = {{
      {OutputSettingsPreset::hevc3840x2160, "AVOutputSettingsPresetHEVC3840x2160", VideoCodec::hevc, 3840, 2160, 24,
       2.0, AudioCodec::aac, 128000, false},
      {OutputSettingsPreset::hevc3840x2160WithAlpha, "AVOutputSettingsPresetHEVC3840x2160WithAlpha", VideoCodec::hevc,
       3840, 2160, 24, 2.0, AudioCodec::aac, 128000, true},
  }};
  return rows;
}

std::optional<RecordingOutputSettings> RecordingOutputSettings::make(OutputSettingsPreset preset) {
  for (const auto& row : table()) {
    if (row.preset == preset) return RecordingOutputSettings(row);
  }
  return std::nullopt;
}

std::optional<VideoOutputSettings> RecordingOutputSettings::videoSettings() const {
  VideoOutputSettings settings;
  settings.codec = row_.videoCodec;
  settings.width = row_.width;
  settings.height = row_.height;
  settings.quality = row_.quality;
  settings.keyFrameIntervalSeconds = row_.keyFrameIntervalSeconds;
  // An invalid or zero minimum falls back to the average: a minimum of 1/60 s is used as it is, a
  // minimum of 0 with an average of 1/30 s gives 1/30 s.
  const bool minimumUsable = minimumFrameDuration_.isValid && minimumFrameDuration_ > MediaTime::zero();
  settings.expectedSourceFrameDuration = minimumUsable ? minimumFrameDuration_ : averageFrameDuration_;
  return settings;
}

std::optional<AudioOutputSettings> RecordingOutputSettings::audioSettings() const {
  AudioOutputSettings settings;
  settings.codec = row_.audioCodec;
  settings.bitRatePerStereoPair = row_.audioBitRatePerStereoPair;
  return settings;
}

}  // namespace rimlo
