#include "tests/support/StandInRecording.h"

#include "VidlaneRimlo/recording/OrientationMetadata.h"
#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "VidlaneRimlo/recording/SampleTimingMetadata.h"
#include "media/quicktime/QuickTimeWriter.h"

namespace rimlo::test {

namespace {
using Layout = RecordedMovieLayout;
using Track = Layout::Track;
}  // namespace

void writeStandInRecording(std::unique_ptr<FileSink> sink, const StandInRecordingOptions& options) {
  const MediaTime start = options.start;
  QuickTimeWriter writer(std::move(sink));
  const VideoSampleEntry video{fourcc("hvc1"), 2532, 2532, fourcc("hvcC"), options.hevcConfiguration};
  const AudioSampleEntry audio{fourcc("mp4a"), 2, 48000, Bytes{0x11, 0x90}, 128000, 0, 0};
  for (auto& track : Layout::trackDescriptions(video, audio, 1024)) writer.addTrack(std::move(track));
  writer.setMovieItems(Layout::mediaItems(Layout::movieItems("iPhone15,2", DeviceFinish::white)));
  writer.startWriting();
  writer.startSession(start);
  const Bytes frame(96, 0x42);
  std::int64_t audioTicks = -1024;
  for (int n = 0; n < options.minutes * 60 * 60; ++n) {
    const MediaTime time = start + MediaTime(n * 1000, 60000);
    if (n % 1800 == 0) {
      const bool portrait = (n / 1800) % 2 == 0;
      const CaptureOrientation orientation{
          portrait ? options.portrait : VideoDimensions{options.portrait.height, options.portrait.width},
          portrait ? CaptureDeviceOrientation::portrait : CaptureDeviceOrientation::landscapeLeft,
          CaptureRotationDirection::clockwise, time};
      writer.appendTimedMetadataGroup(Layout::trackId(Track::orientationMetadata),
                                      OrientationMetadata(orientation).avTimedMetadataGroup);
      writer.appendTimedMetadataGroup(
          Layout::trackId(Track::sampleTimingMetadata),
          SampleTimingMetadata({CaptureSampleTiming::recentSamples, time}).avTimedMetadataGroup);
    }
    while (audioTicks * 60000 < static_cast<std::int64_t>(n) * 1000 * 48000) {
      writer.appendSample(Layout::trackId(Track::audio),
                          {ByteView(frame).first(40 + static_cast<std::size_t>(audioTicks & 31)),
                           start + MediaTime(audioTicks, 48000),
                           {},
                           MediaTime(1024, 48000)});
      audioTicks += 1024;
    }
    writer.appendSample(Layout::trackId(Track::video),
                        {ByteView(frame).first(32 + static_cast<std::size_t>(n % 64)), time, {}, {}, n % 60 == 0});
  }
  const MediaTime end = start + MediaTime(options.minutes * 60, 1);
  writer.appendTimedMetadataGroup(Layout::trackId(Track::orientationMetadata),
                                  Layout::closingOrientation(end).avTimedMetadataGroup);
  writer.appendTimedMetadataGroup(Layout::trackId(Track::sampleTimingMetadata),
                                  Layout::closingSampleTiming(end).avTimedMetadataGroup);
  writer.endSession(end);
  writer.finish();
}

}  // namespace rimlo::test
