#pragma once
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <vector>

#include "media/core/FfmpegHandles.h"
#include "media/core/SampleBuffer.h"

namespace rimlo {

// Where a w x h picture lies in its square of side M: centred, not stretched.
struct SquarePlacement {
  int lumaX = 0;
  int lumaY = 0;
  int chromaX = 0;
  int chromaY = 0;
};

// Luma at (floor((M - w) / 2), floor((M - h) / 2)), chroma at half that (rounded down): the
// content rectangle ((M - w) / 2, (M - h) / 2, w, h) to within half a pixel. A side larger than
// M is cut to M about its centre (its offset is 0).
SquarePlacement placeInSquare(int side, int width, int height);

// Copies NV12 pictures into pooled square frames (I420 or NV12) with black bars around them,
// for an encoder. The bars of a pooled frame are cleared when it is first used and again when
// the size of the picture it holds changes, never per frame. One thread at a time.
class SquarePicture {
 public:
  // `side` is even and positive; `format` is AV_PIX_FMT_YUV420P or AV_PIX_FMT_NV12.
  SquarePicture(int side, AVPixelFormat format);

  int side() const { return side_; }
  // A pooled frame holding `picture` centred. Valid until a later call; an encoder that still
  // holds a frame (not writable) makes the pool take another one.
  AVFrame& place(const MappedVideoFrame& picture);
  // Frames the pool has made so far.
  std::size_t pooledFrames() const { return pool_.size(); }

 private:
  struct Pooled {
    OwnedFrame frame;
    int heldWidth = -1;  // the size of the picture its bars were cleared for
    int heldHeight = -1;
  };
  Pooled& takeFrame();
  void clear(AVFrame& frame) const;

  const int side_;
  const AVPixelFormat format_;
  std::vector<Pooled> pool_;
  std::size_t next_ = 0;
};

}  // namespace rimlo
