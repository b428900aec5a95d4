#pragma once
#include <atomic>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "media/composition/CompositionVideoFrames.h"
#include "media/composition/TrackComposition.h"
#include "media/composition/VideoComposition.h"
#include "media/composition/VideoCompositor.h"
#include "media/metadata/MediaMetadataItem.h"

namespace rimlo {

// How an export encodes: libx265's preset and constant rate factor, and the decoder's threads.
struct ExportEncoding {
  std::string x265Preset = "fast";
  int constantRateFactor = 20;
  int decoderThreads = 0;  // 0: as many as libavcodec picks
};

// Writes a composition as an MPEG-4 movie: the composited frames, one every frame duration, at
// the render size rounded to even pixels, encoded with libx265 as `hvc1`; the sound of every audio
// track copied as it was recorded; `metadata` as `mdta` keys; the index at the front. Three stages
// run at once, joined by queues of at most 4 frames: reading and decoding (the calling thread),
// drawing (the compositor's own queue) and converting, encoding and muxing (a thread of its own).
//
// The movie is written beside `outputPath` under a temporary name and moved there only when
// complete; a failed or cancelled export leaves nothing behind. A file already at `outputPath`
// is refused, never replaced.
class CompositionExportEngine {
 public:
  CompositionExportEngine(TrackComposition tracks, VideoComposition videoComposition, VideoCompositor& compositor,
                          std::filesystem::path outputPath, std::vector<MediaMetadataItem> metadata,
                          ExportEncoding encoding);

  // Runs the export on the calling thread (and its encoding thread, joined before it returns).
  // `progress` goes from 0 to 1: output frames written over all of them. Throws CancelledError
  // when `stop` is requested, std::runtime_error with the reason on any failure.
  void run(std::stop_token stop, std::atomic<double>& progress);

 private:
  TrackComposition tracks_;
  VideoComposition videoComposition_;
  VideoCompositor& compositor_;
  std::filesystem::path outputPath_;
  std::vector<MediaMetadataItem> metadata_;
  ExportEncoding encoding_;
};

}  // namespace rimlo
