#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "platform/SystemVolume.h"

namespace rimlo::platform {

// The system volume of PulseAudio, or of PipeWire's PulseAudio server. Each read connects on a
// private main loop of its own, asks, and disconnects, all within `timeLimit`: a stuck server costs
// the caller that long at most, never a frozen main thread. No server is ever started. Any thread.
class PulseSystemVolume final : public SystemVolume {
 public:
  // `server` is a PulseAudio server address ("unix:/run/user/1000/pulse/native"); none: the
  // client's usual choice (PULSE_SERVER, then the user's runtime folder).
  explicit PulseSystemVolume(std::optional<std::string> server = std::nullopt,
                             std::chrono::milliseconds timeLimit = std::chrono::milliseconds(500));

  // The server's default sink.
  AudioOutputDevice defaultOutputDevice() override;
  // The sink's loudest channel over PA_VOLUME_NORM.
  OutputVolume volume(const AudioOutputDevice& device) override;
  // The sink's mute flag; muted only when it reads exactly 1.
  bool isMuted(const AudioOutputDevice& device) override;

 private:
  const std::optional<std::string> server_;
  const std::chrono::milliseconds timeLimit_;
};

}  // namespace rimlo::platform
