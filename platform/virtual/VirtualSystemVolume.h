#pragma once
#include <mutex>
#include <optional>
#include <vector>

#include "platform/SystemVolume.h"

namespace rimlo::platform {

// A system volume that answers what it is told: a default output, its volume and mute flag, or an
// error for the next reads. It counts the reads, in order, so a caller's sequence can be checked.
// Any thread.
class VirtualSystemVolume final : public SystemVolume {
 public:
  enum class Read { device, volume, mute };

  void set(OutputVolume volume, bool muted);
  // Every read from now on fails with `error`; none: reads answer again.
  void setError(std::optional<SystemVolumeError> error);
  std::vector<Read> reads() const;

  AudioOutputDevice defaultOutputDevice() override;
  OutputVolume volume(const AudioOutputDevice& device) override;
  bool isMuted(const AudioOutputDevice& device) override;

 private:
  void read(Read what);

  mutable std::mutex mutex_;
  OutputVolume volume_ = OutputVolume::fromScalar(1.0);  // guarded by mutex_
  bool muted_ = false;                                   // guarded by mutex_
  std::optional<SystemVolumeError> error_;               // guarded by mutex_
  std::vector<Read> reads_;                              // guarded by mutex_
};

}  // namespace rimlo::platform
