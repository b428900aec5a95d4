#pragma once
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "foundation/errors/LocalizedError.h"

namespace rimlo::platform {

// The computer's default sound output, as the sound server names it.
struct AudioOutputDevice {
  std::uint32_t index = 0;
  std::string name;
  bool operator==(const AudioOutputDevice&) const = default;
};

// An output volume in the sound server's own steps: `steps` out of `normal` (100 %, full volume).
// The desktop's percentages are whole steps, so 15 % is 9830 of 65536 steps, a hair under 0.15.
struct OutputVolume {
  std::uint32_t steps = 0;
  std::uint32_t normal = 65536;

  // The volume as a fraction of full volume (above 1.0 when amplified).
  float scalar() const { return normal == 0 ? 0.0f : static_cast<float>(steps) / static_cast<float>(normal); }
  // Below `fraction` of full volume, counted in the server's steps: the step nearest the fraction
  // is not below it, so the "15 %" a user set is not taken for less than 15 %.
  bool isBelow(double fraction) const {
    return steps < static_cast<std::uint32_t>(std::lround(fraction * static_cast<double>(normal)));
  }
  // The steps of `fraction` of full volume, rounded to the nearest.
  static OutputVolume fromScalar(double fraction, std::uint32_t normal = 65536) {
    return {static_cast<std::uint32_t>(std::lround(fraction * static_cast<double>(normal))), normal};
  }
};

// A read of the system volume failed: the sound server's error code (PulseAudio's PA_ERR_*, 0 when
// the server never answered), or the time limit passed.
class SystemVolumeError : public std::runtime_error, public LocalizedError {
 public:
  SystemVolumeError(int code, bool timedOut, const std::string& text)
      : std::runtime_error("SystemVolumeError: " + text), code_(code), timedOut_(timedOut), text_(text) {}

  int code() const { return code_; }
  bool timedOut() const { return timedOut_; }

  std::optional<std::string> errorDescription() const override { return std::nullopt; }
  std::optional<std::string> failureReason() const override { return text_; }
  std::string debugDescription() const override {
    return timedOut_ ? "SystemVolumeError(timedOut)" : "SystemVolumeError(code: " + std::to_string(code_) + ")";
  }

 private:
  int code_;
  bool timedOut_;
  std::string text_;
};

// Three reads of the computer's sound output: the default output device, its volume, and whether
// it is muted. Each read stands alone and throws SystemVolumeError when it fails; none changes
// anything. Any thread; a read may wait up to the backend's time limit, never longer.
class SystemVolume {
 public:
  virtual ~SystemVolume() = default;
  virtual AudioOutputDevice defaultOutputDevice() = 0;
  // The loudest channel's volume.
  virtual OutputVolume volume(const AudioOutputDevice& device) = 0;
  virtual bool isMuted(const AudioOutputDevice& device) = 0;
};

}  // namespace rimlo::platform
