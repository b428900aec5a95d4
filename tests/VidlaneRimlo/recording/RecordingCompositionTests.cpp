// A recording becomes a track composition and a 30 fps video composition: one instruction per
// orientation stretch, a tween at each animated turn, the last widened to the movie's end; and
// the composition is validated in the background, only into the log.
#include <gtest/gtest.h>

#include <numbers>

#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingCompositionInstruction.h"
#include "tests/support/MovieAssetTestSupport.h"
#include "tests/support/RecordedMovieFixture.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using Track = RecordedMovieLayout::Track;
using Instruction = ExternalDeviceRecordingCompositionInstruction;
using CO = CaptureDeviceOrientation;
using CR = CaptureRotationDirection;
constexpr double kPi = std::numbers::pi;

class StubCompositor final : public VideoCompositor {};

// A time 1/60 s frames from the start of a 60 fps fixture session.
MediaTime frame(std::int64_t n) {
  return MediaTime(n * 1000, 60000);
}

CaptureOrientation at(VideoDimensions size, CO orientation, CR direction, MediaTime fromStart) {
  return {size, orientation, direction, MediaTime(100, 1) + fromStart};
}

struct Expected {
  std::string debugText;
  MediaTime start;
  MediaTime end;
  double deviceRotation = 0;
  std::optional<double> fromVideoRotation;
  std::optional<double> fromDeviceRotation;
};

struct Case {
  const char* name;
  std::function<void(test::RecordedMovieFixtureOptions&)> options;
  MediaSize size;
  std::vector<Expected> instructions;
  // Checks a row adds: geometry, tracks.
  std::function<void(const ExternalDeviceRecording::CompositionParts&)> check;
};

void expectGeometry(const ExternalDeviceRecording::CompositionParts& parts, MediaRect rect, MediaSize scale) {
  const auto& instruction = dynamic_cast<const Instruction&>(*parts.videoComposition.instructions.at(0));
  EXPECT_EQ(instruction.contentRect, rect);
  EXPECT_DOUBLE_EQ(instruction.contentScale.width, scale.width);
  EXPECT_DOUBLE_EQ(instruction.contentScale.height, scale.height);
}

const VideoDimensions kTall{64, 128};
const VideoDimensions kWide{128, 64};

const Case kCases[] = {
    {"one portrait range, widened to the duration",
     {},
     {1080, 1080},
     {{"instruction #1 portrait - 0.0", frame(0), MediaTime(2, 1)}}},
    {"a clockwise turn to landscapeLeft for 2 s, then an instant one",
     [](auto& o) {
       o.sessionEnd = MediaTime(104, 1);
       o.orientations = {at(kTall, CO::portrait, CR::instant, MediaTime(0, 1)),
                         at(kWide, CO::landscapeLeft, CR::clockwise, MediaTime(1, 1)),
                         at(kTall, CO::portrait, CR::instant, MediaTime(3, 1))};
     },
     {545.18, 1080},
     {{"instruction #1 portrait - 0.0", frame(0), frame(60)},
      {"animation to landscapeLeft - 90.0", frame(60), frame(85), kPi / 2, -kPi / 2, 0.0},
      {"remainder landscapeLeft - 90.0", frame(85), frame(180), kPi / 2},
      {"instruction #4 portrait - 0.0", frame(180), MediaTime(4, 1)}}},
    {"a turn lasting exactly 25/60 s is not tweened",
     [](auto& o) {
       o.orientations = {at(kTall, CO::portrait, CR::instant, MediaTime(0, 1)),
                         at(kWide, CO::landscapeRight, CR::counterClockwise, MediaTime(1, 1)),
                         at(kTall, CO::portraitUpsideDown, CR::clockwise, frame(85))};
     },
     {1080, 545.18},
     {{"instruction #1 portrait - 0.0", frame(0), frame(60)},
      {"instruction #2 landscapeRight - -90.0", frame(60), frame(85), -kPi / 2},
      {"animation to portraitUpsideDown - 180.0", frame(85), frame(110), kPi, -kPi / 2, -kPi / 2},
      {"remainder portraitUpsideDown - 180.0", frame(110), MediaTime(2, 1), kPi}}},
    {"an instant turn is not tweened",
     [](auto& o) {
       o.orientations = {at(kTall, CO::portrait, CR::instant, MediaTime(0, 1)),
                         at(kWide, CO::landscapeLeft, CR::instant, MediaTime(1, 1))};
     },
     {1080, 1080},
     {{"instruction #1 portrait - 0.0", frame(0), frame(60)},
      {"instruction #2 landscapeLeft - 90.0", frame(60), MediaTime(2, 1), kPi / 2}}},
    {"the first range is never tweened",
     [](auto& o) { o.orientations = {at(kWide, CO::landscapeLeft, CR::clockwise, MediaTime(0, 1))}; },
     {1080, 1080},
     {{"instruction #1 landscapeLeft - 90.0", frame(0), MediaTime(2, 1), kPi / 2}}},
    {"1080 by 1920 on a 1170 by 2532 screen",
     [](auto& o) {
       o.modelIdentifier = "iPhone13,2";
       o.orientations = {at({1080, 1920}, CO::portrait, CR::instant, MediaTime(0, 1))};
     },
     {1080, 1080},
     {{"instruction #1 portrait - 0.0", frame(0), MediaTime(2, 1)}},
     [](const auto& parts) {
       expectGeometry(parts, {420, 0, 1080, 1920}, {1170.0 / 1080, 2532.0 / 1920});
     }},
    {"1920 by 1080 on a 1170 by 2532 screen",
     [](auto& o) {
       o.modelIdentifier = "iPhone13,2";
       o.orientations = {at({1920, 1080}, CO::landscapeLeft, CR::instant, MediaTime(0, 1))};
     },
     {1080, 1080},
     {{"instruction #1 landscapeLeft - 90.0", frame(0), MediaTime(2, 1), kPi / 2}},
     [](const auto& parts) {
       expectGeometry(parts, {0, 420, 1920, 1080}, {2532.0 / 1920, 1170.0 / 1080});
     }},
    {"a square picture takes the screen turned",
     [](auto& o) {
       o.modelIdentifier = "iPhone13,2";
       o.orientations = {at({1000, 1000}, CO::portrait, CR::instant, MediaTime(0, 1))};
     },
     {1080, 1080},
     {{"instruction #1 portrait - 0.0", frame(0), MediaTime(2, 1)}},
     [](const auto& parts) {
       expectGeometry(parts, {0, 0, 1000, 1000}, {2532.0 / 1000, 1170.0 / 1000});
     }},
    {"two audio tracks",
     [](auto& o) {
       o.tracks = {Track::video, Track::audio, Track::audio, Track::sampleTimingMetadata, Track::orientationMetadata};
     },
     {1080, 1080},
     {{"instruction #1 portrait - 0.0", frame(0), MediaTime(2, 1)}},
     [](const auto& parts) {
       const auto audio = parts.trackComposition.tracks(QuickTimeMediaType::audio);
       ASSERT_EQ(audio.size(), 2u);
       for (std::uint32_t i = 0; i < 2; ++i) {
         ASSERT_EQ(audio[i]->segments().size(), 1u);
         const auto& segment = audio[i]->segments()[0];
         EXPECT_EQ(segment.sourceTrack.trackID(), 2 + i);
         EXPECT_EQ(segment.sourceRange, (MediaTimeRange{MediaTime::zero(), MediaTime(2, 1)}));
         EXPECT_EQ(segment.compositionStart, MediaTime::zero());
       }
     }},
};

TEST(RecordingComposition, BuildsOneInstructionPerStretchAndATweenAtEachTurn) {
  BackgroundPool pool(1, 8);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TemporaryFolder folder;
    test::RecordedMovieFixtureOptions options;
    options.framesPerSecond = 60;
    if (c.options) c.options(options);
    test::writeRecordedMovieFixture(folder.path() / "recording.mov", options);
    const auto recording =
        ExternalDeviceRecording::load(MovieAsset::atPath(folder.path() / "recording.mov", pool)).get();

    LogCapture capture;
    const auto parts = recording.makeComposition(VideoCompositorFactory::of<StubCompositor>(), c.size);
    ASSERT_TRUE(pool.waitUntilIdle());
    EXPECT_TRUE(
        capture.contains("Validating composition asynchronous.", "VidlaneRimlo/ExternalDeviceRecordingComposition"));
    EXPECT_TRUE(
        capture.contains("Validated composition asynchronous.", "VidlaneRimlo/ExternalDeviceRecordingComposition"));
    EXPECT_TRUE(test::kitErrorLines(capture).empty()) << test::kitErrorLines(capture).front();

    EXPECT_EQ(parts.naturalSize, (MediaSize{128, 128}));
    EXPECT_EQ(parts.trackComposition.naturalSize, c.size);
    EXPECT_EQ(parts.videoComposition.renderSize, c.size);
    EXPECT_EQ(parts.videoComposition.frameDuration, MediaTime(1, 30));
    EXPECT_EQ(parts.videoComposition.customVideoCompositor.type, typeid(StubCompositor));
    const auto video = parts.trackComposition.tracks(QuickTimeMediaType::video);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(video[0]->segments().size(), 1u);
    EXPECT_EQ(video[0]->segments()[0].sourceTrack.trackID(), recording.videoTrack().trackID());
    EXPECT_EQ(video[0]->segments()[0].sourceRange, (MediaTimeRange{MediaTime::zero(), recording.duration()}));

    const auto& instructions = parts.videoComposition.instructions;
    ASSERT_EQ(instructions.size(), c.instructions.size());
    for (std::size_t i = 0; i < instructions.size(); ++i) {
      const auto& got = dynamic_cast<const Instruction&>(*instructions[i]);
      const Expected& want = c.instructions[i];
      SCOPED_TRACE(want.debugText);
      EXPECT_EQ(got.debugText, want.debugText);
      EXPECT_EQ(got.timeRange, (MediaTimeRange{want.start, want.end}));
      EXPECT_DOUBLE_EQ(got.deviceRotation, want.deviceRotation);
      EXPECT_EQ(got.fromVideoRotation, want.fromVideoRotation);
      EXPECT_EQ(got.fromDeviceRotation, want.fromDeviceRotation);
      EXPECT_EQ(got.containsTweening, want.fromVideoRotation.has_value());
      EXPECT_EQ(got.deviceRecordingTrackID, 1u);
      EXPECT_EQ(got.requiredSourceTrackIDs, std::vector<std::uint32_t>{1});
    }
    if (c.check) c.check(parts);
  }
}

// A recording whose first frame comes half a second into the movie: the first instruction starts
// there, and the validation logs the stretch before it.
TEST(RecordingComposition, ValidationLogsFramesBeforeTheFirstInstruction) {
  BackgroundPool pool(1, 8);
  test::TemporaryFolder folder;
  test::RecordedMovieFixtureOptions options;
  options.videoStart = MediaTime(201, 2);
  test::writeRecordedMovieFixture(folder.path() / "recording.mov", options);
  const auto recording = ExternalDeviceRecording::load(MovieAsset::atPath(folder.path() / "recording.mov", pool)).get();

  LogCapture capture;
  const auto parts = recording.makeComposition(VideoCompositorFactory::of<StubCompositor>(), {1080, 1080});
  ASSERT_TRUE(pool.waitUntilIdle());
  ASSERT_EQ(parts.videoComposition.instructions.size(), 1u);
  EXPECT_EQ(parts.videoComposition.instructions[0]->timeRange, (MediaTimeRange{MediaTime(1, 2), MediaTime(2, 1)}));
  EXPECT_EQ(test::kitErrorLines(capture),
            std::vector<std::string>{"VidlaneRimlo/VideoCompositionValidationLogger: Empty time range detected during "
                                     "validation. timeRange:{{0/60000 = 0.000000}, {30000/60000 = 0.500000}}"});
  EXPECT_TRUE(capture.contains("Validated composition asynchronous."));
}

}  // namespace
}  // namespace rimlo
