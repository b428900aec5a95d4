#pragma once
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Bytes.h"

namespace rimlo {

// One coded picture as a movie track stores it.
struct EncodedVideoPacket {
  Bytes data;               // the sample: NAL units behind 4-byte lengths, parameter sets left out
  std::int64_t pts = 0;     // in the encoder's time base, as given with the picture
  bool isKeyFrame = false;  // decodable on its own (a sync sample)
};

// A video encoder as the asset writer drives it: pictures in, packets out, in order. One thread
// at a time; the writer's encoding thread.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // Which encoder this is ("libx265", "hevc_vaapi"), for the log.
  virtual const std::string& name() const = 0;
  // The layout pictures must have (AV_PIX_FMT_YUV420P or AV_PIX_FMT_NV12) and their size.
  virtual AVPixelFormat pictureFormat() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The track's decoder configuration record (`hvcC` for HEVC).
  virtual const Bytes& decoderConfiguration() const = 0;
  // Encodes `picture` (a writable frame of pictureFormat(), not kept after the call) at `pts`.
  // Returns once the encoder can take the next picture: an encoder whose threads are all busy
  // blocks here, which is how the writer sees it falling behind;
  // `keyFrame` forces a key frame. Adds the packets that came out. Throws EncoderError.
  virtual void encode(AVFrame& picture, std::int64_t pts, bool keyFrame, std::vector<EncodedVideoPacket>& out) = 0;
  // Drains the encoder at the end of the stream. Throws EncoderError.
  virtual void finish(std::vector<EncodedVideoPacket>& out) = 0;
};

}  // namespace rimlo
