#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VidlaneRimlo/recording/OrientationMetadata.h"
#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/logging/Logger.h"
#include "foundation/threading/BackgroundPool.h"
#include "media/asset/MovieAsset.h"
#include "media/quicktime/FileSink.h"
#include "media/quicktime/QuickTimeWriter.h"

// What the tests of movie assets and of reading recordings back share: the error lines of the
// kit, and movies made by hand with the QuickTime writer (stand-in samples, an `hvc1` entry whose
// hvcC is opaque, so not playable) for the cases a recorder never writes.
namespace rimlo::test {

// The kit's error lines, in order: "<category>: <message>".
inline std::vector<std::string> kitErrorLines(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& entry : capture.entries()) {
    if (entry.subsystem == kKitLogSubsystem && entry.level >= LogLevel::error)
      lines.push_back(entry.category + ": " + entry.message);
  }
  return lines;
}

// A movie in memory, readable as an asset that owns its bytes.
class MemoryMovie {
 public:
  explicit MemoryMovie(Bytes bytes) : bytes_(std::make_shared<Bytes>(std::move(bytes))) {}

  std::shared_ptr<MovieAsset> asset(Executor& loads) const {
    struct OwningSource final : FileSource {
      explicit OwningSource(std::shared_ptr<const Bytes> bytes) : bytes(std::move(bytes)), view(*this->bytes) {}
      std::uint64_t size() const override { return view.size(); }
      bool readAt(std::uint64_t offset, std::span<std::uint8_t> into) const override {
        return view.readAt(offset, into);
      }
      std::shared_ptr<const Bytes> bytes;
      MemoryFileSource view;
    };
    return MovieAsset::fromSource(std::make_shared<OwningSource>(bytes_), "memory movie", loads);
  }
  const Bytes& bytes() const { return *bytes_; }

 private:
  std::shared_ptr<const Bytes> bytes_;
};

// One video frame of a hand-made movie: presentation and decode time in 60000 ticks from the
// session's start.
struct HandMadeFrame {
  std::int64_t presentation = 0;
  std::int64_t decode = 0;
};

// A recorder-shaped movie of `frames` (60000 ticks per second), with the given groups on its
// orientation track; `moreTracks` timed-metadata tracks are added after the four, each with its
// own items and groups. The session runs from 10 s for `sessionTicks`.
struct HandMadeTrack {
  std::vector<MediaMetadataItem> items;
  std::vector<TimedMetadataGroup> groups;  // start times from the session's start
};

inline const MediaTime kHandMadeStart(10, 1);

inline MemoryMovie handMadeMovie(const std::vector<HandMadeFrame>& frames,
                                 const std::vector<TimedMetadataGroup>& groups, std::int64_t sessionTicks,
                                 const std::vector<HandMadeTrack>& moreTracks = {}) {
  using Layout = RecordedMovieLayout;
  auto sink = std::make_unique<MemoryFileSink>();
  auto* memory = sink.get();
  QuickTimeWriter writer(std::move(sink));
  const VideoSampleEntry video{fourcc("hvc1"), 128, 128, fourcc("hvcC"), Bytes{1, 2, 3, 4}};
  const AudioSampleEntry audio{fourcc("mp4a"), 2, 48000, Bytes{0x11, 0x90}, 128000, 0, 0};
  for (auto& track : Layout::trackDescriptions(video, audio, 0)) writer.addTrack(std::move(track));
  std::vector<std::uint32_t> extra;
  for (const auto& more : moreTracks) {
    QuickTimeTrackDescription description;
    description.mediaType = QuickTimeMediaType::timedMetadata;
    description.timescale = 60000;
    description.sampleEntry = MetadataSampleEntry{fourcc("mebx"), OrientationMetadata::formatDescription().value()};
    description.items = more.items;
    extra.push_back(writer.addTrack(std::move(description)));
  }
  writer.setMovieItems(Layout::mediaItems(Layout::movieItems("iPhone15,2", DeviceFinish::white)));
  writer.startWriting();
  writer.startSession(kHandMadeStart);
  const auto shifted = [](TimedMetadataGroup group) {
    group.timeRange.start = kHandMadeStart + group.timeRange.start;
    return group;
  };
  for (const auto& group : groups) {
    EXPECT_TRUE(writer.appendTimedMetadataGroup(Layout::trackId(Layout::Track::orientationMetadata), shifted(group)));
  }
  for (std::size_t i = 0; i < moreTracks.size(); ++i) {
    for (const auto& group : moreTracks[i].groups)
      EXPECT_TRUE(writer.appendTimedMetadataGroup(extra[i], shifted(group)));
  }
  const Bytes sample(64, 0x42);
  for (const auto& frame : frames) {
    EXPECT_TRUE(writer.appendSample(Layout::trackId(Layout::Track::video),
                                    {sample, kHandMadeStart + MediaTime(frame.presentation, 60000),
                                     kHandMadeStart + MediaTime(frame.decode, 60000), MediaTime(), frame.decode == 0}));
  }
  writer.endSession(kHandMadeStart + MediaTime(sessionTicks, 60000));
  writer.finish();
  return MemoryMovie(memory->bytes());
}

// Frames every `step` ticks from `first` up to (not including) `end`, in presentation order.
inline std::vector<HandMadeFrame> evenFrames(std::int64_t first, std::int64_t step, std::int64_t end) {
  std::vector<HandMadeFrame> frames;
  for (std::int64_t t = first; t < end; t += step) frames.push_back({t, t});
  return frames;
}

}  // namespace rimlo::test
