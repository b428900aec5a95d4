#pragma once
#include <memory>

#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "foundation/Bytes.h"
#include "media/core/MediaTime.h"
#include "media/quicktime/FileSink.h"

namespace rimlo::test {

struct StandInRecordingOptions {
  int minutes = 10;
  MediaTime start{5000, 1};
  // The video sample entry's hvcC (a real one makes the movie playable).
  Bytes hevcConfiguration = Bytes(120, 1);
  // The screen upright; every other 30 s the device is held the other way.
  VideoDimensions portrait{1170, 2532};
};

// Writes a long movie laid out as the recorder lays it out, whose samples are small stand-ins:
// 60 fps video, AAC-sized audio packets, an orientation and a timing group every 30 s, and the
// closing groups. What the benchmarks of reading recordings need: the index, not the media, is
// what is read. Throws what the writer throws.
void writeStandInRecording(std::unique_ptr<FileSink> sink, const StandInRecordingOptions& options = {});

}  // namespace rimlo::test
