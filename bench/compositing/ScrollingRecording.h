#pragma once
#include <filesystem>

extern "C" {
#include <libavutil/frame.h>
}

#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "media/core/MediaTime.h"

// The benchmarks' stand-in for a long recording of a real screen: a recorder-shaped movie of
// scrolling bands at 60 fps, 2532 by 2532 pixels (the screen 1170 by 2532 inside), libx265
// ultrafast, with silence as AAC, "iPhone15,2" in white.
namespace rimlo::bench {

inline constexpr int kSide = 2532;
inline const VideoDimensions kCaptured{1170, 2532};
inline const MediaTime kStart(1000, 1);

// Horizontal bands that move 12 rows a frame, inside the square frame.
void paintScrolling(AVFrame& frame, int n);
// Writes a recording of `seconds`. Throws when an encoder is missing.
void writeScrollingRecording(const std::filesystem::path& path, int seconds);
// The 60-second recording, written once into the temporary folder and kept there.
std::filesystem::path scrollingRecording();

}  // namespace rimlo::bench
