#include "platform/virtual/VirtualSystemVolume.h"

namespace rimlo::platform {

void VirtualSystemVolume::set(OutputVolume volume, bool muted) {
  std::lock_guard lock(mutex_);
  volume_ = volume;
  muted_ = muted;
}

void VirtualSystemVolume::setError(std::optional<SystemVolumeError> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<VirtualSystemVolume::Read> VirtualSystemVolume::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

void VirtualSystemVolume::read(Read what) {
  std::optional<SystemVolumeError> error;
  {
    std::lock_guard lock(mutex_);
    reads_.push_back(what);
    error = error_;
  }
  if (error) throw *error;
}

AudioOutputDevice VirtualSystemVolume::defaultOutputDevice() {
  read(Read::device);
  return {1, "simulated-output"};
}

OutputVolume VirtualSystemVolume::volume(const AudioOutputDevice&) {
  read(Read::volume);
  std::lock_guard lock(mutex_);
  return volume_;
}

bool VirtualSystemVolume::isMuted(const AudioOutputDevice&) {
  read(Read::mute);
  std::lock_guard lock(mutex_);
  return muted_;
}

}  // namespace rimlo::platform
