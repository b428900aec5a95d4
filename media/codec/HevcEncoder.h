#pragma once
#include <memory>
#include <string>
#include <vector>

#include "media/codec/EncoderError.h"
#include "media/codec/VideoEncoder.h"

namespace rimlo {

// How a recording's HEVC is encoded.
struct HevcEncoderSettings {
  int width = 0;
  int height = 0;
  // Ticks per second of the pictures' times.
  int timeBase = 60000;
  // The source's highest frame rate (from its shortest frame duration).
  int framesPerSecond = 60;
  // Constant quality: libx265's CRF; the hardware encoders' nearest quality setting.
  int quality = 24;
  double keyFrameIntervalSeconds = 2.0;
  // libx265: frames encoded at once (each on threads of the pool) and the pool's threads; 0
  // threads means one per core the process may use.
  int frameThreads = 4;
  int poolThreads = 0;
  // Try the hardware encoders first (a VA-API render node, NVENC).
  bool allowHardware = true;
};

// Opens the first HEVC encoder that libavcodec opens at the size: hevc_vaapi on a DRM render
// node, hevc_nvenc where an NVIDIA device exists, else libx265 (preset ultrafast, tune
// zerolatency: no B-frames, no look-ahead; frame threads and pool as set; `hvc1`; BT.709 video
// range). Key frames are IDR frames the caller forces by time. Throws EncoderError when none opens.
std::unique_ptr<VideoEncoder> openHevcEncoder(const HevcEncoderSettings& settings);

// The encoders openHevcEncoder would try on this machine, in order.
std::vector<std::string> hevcEncoderCandidates(const HevcEncoderSettings& settings);

// The number of cores the calling process may run on.
int usableCoreCount();

}  // namespace rimlo
