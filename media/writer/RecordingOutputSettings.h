#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "media/core/MediaTime.h"

namespace rimlo {

enum class VideoCodec { hevc };
enum class AudioCodec { aac };

// What a video track is encoded as.
struct VideoOutputSettings {
  VideoCodec codec = VideoCodec::hevc;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Constant quality (libx265's CRF scale).
  int quality = 24;
  double keyFrameIntervalSeconds = 2.0;
  // The source's shortest frame duration: the frame rate the encoder plans for.
  MediaTime expectedSourceFrameDuration = MediaTime(1, 30);
  // Pictures are BT.709, video range.
  bool bt709VideoRange = true;
};

// What an audio track is encoded as. No sample rate or channel count: the source's own.
struct AudioOutputSettings {
  AudioCodec codec = AudioCodec::aac;
  std::optional<int> sampleRate;
  std::optional<int> channels;
  int bitRatePerStereoPair = 128000;

  // The bit rate for `channelCount` channels (mono counts as a pair).
  int bitRate(int channelCount) const { return bitRatePerStereoPair * ((channelCount + 1) / 2); }
};

// The presets recordings are made with. The alpha one asks for HEVC with an alpha channel, which
// libx265 cannot encode: its video is plain HEVC (see Row::asksForAlpha).
enum class OutputSettingsPreset { hevc3840x2160, hevc3840x2160WithAlpha };

// What an output-settings assistant proposes for a preset, from one table: the video and audio
// settings, with the source's frame durations taken into account. A plain value: any thread.
class RecordingOutputSettings {
 public:
  // The assistant for `preset`; nothing for a preset the table lacks.
  static std::optional<RecordingOutputSettings> make(OutputSettingsPreset preset);

  // The source's shortest and average frame durations (valid, positive); the video settings
  // plan for the shorter.
  void setSourceVideoMinimumFrameDuration(MediaTime duration) { minimumFrameDuration_ = duration; }
  void setSourceVideoAverageFrameDuration(MediaTime duration) { averageFrameDuration_ = duration; }

  // Nothing when the preset has no such track.
  std::optional<VideoOutputSettings> videoSettings() const;
  std::optional<AudioOutputSettings> audioSettings() const;

  struct Row {
    OutputSettingsPreset preset;
    std::string_view name;
    VideoCodec videoCodec;
    std::int32_t width;
    std::int32_t height;
    int quality;
    double keyFrameIntervalSeconds;
    AudioCodec audioCodec;
    int audioBitRatePerStereoPair;
    // The preset asks for an alpha channel the encoder leaves out.
    bool asksForAlpha;
  };
  // One row per preset.
  static const std::array<Row, 2>& table();
  const Row& row() const { return row_; }

 private:
  explicit RecordingOutputSettings(const Row& row) : row_(row) {}
  Row row_;
  MediaTime minimumFrameDuration_ = MediaTime(1, 30);
  MediaTime averageFrameDuration_ = MediaTime(1, 30);
};

}  // namespace rimlo
