// Checking a video composition against its asset: each kind of problem reaches its own callback
// of the validation logger, which writes its line and stops the check when it answers false.
#include <gtest/gtest.h>

#include "VidlaneRimlo/recording/VideoCompositionValidationLogger.h"
#include "media/composition/VideoCompositionValidation.h"
#include "tests/support/MovieAssetTestSupport.h"

namespace rimlo {
namespace {

MediaTime seconds(double s) {
  return MediaTime::fromSeconds(s, 600);
}

std::shared_ptr<const VideoCompositionInstruction> instruction(MediaTime start, MediaTime end,
                                                               std::uint32_t track = 1) {
  auto made = std::make_shared<VideoCompositionInstruction>();
  made->timeRange = {start, end};
  made->requiredSourceTrackIDs = {track};
  return made;
}

VideoComposition composition(std::vector<std::shared_ptr<const VideoCompositionInstruction>> instructions) {
  VideoComposition made;
  made.frameDuration = MediaTime(1, 30);
  made.renderSize = {1080, 1080};
  made.instructions = std::move(instructions);
  return made;
}

class VideoCompositionValidation : public ::testing::Test {
 protected:
  BackgroundPool pool_{1, 4};
  // A movie of tracks 1 to 4, checked over its first two seconds.
  std::shared_ptr<MovieAsset> asset_ = test::handMadeMovie(test::evenFrames(0, 2000, 120000), {}, 120000).asset(pool_);
  const MediaTimeRange range_{seconds(0), seconds(2)};

  struct Outcome {
    bool valid = false;
    std::vector<std::string> lines;
    std::vector<std::string> redacted;
  };
  Outcome validate(const VideoComposition& videoComposition, bool shouldContinue) {
    LogCapture capture;
    Outcome outcome;
    outcome.valid = validateVideoComposition(videoComposition, asset_, range_,
                                             std::make_shared<VideoCompositionValidationLogger>(shouldContinue))
                        .get();
    for (const auto& entry : capture.entries()) {
      if (entry.category != "VidlaneRimlo/VideoCompositionValidationLogger") continue;
      EXPECT_EQ(entry.level, LogLevel::error);
      outcome.lines.push_back(entry.message);
      outcome.redacted.push_back(entry.redactedMessage());
    }
    return outcome;
  }
};

TEST_F(VideoCompositionValidation, EachProblemGivesItsOwnLine) {
  const auto bad = instruction(seconds(1), MediaTime::invalid());
  const auto overlapping = instruction(seconds(0.5), seconds(2));
  const auto foreign = instruction(seconds(0), seconds(2), 7);
  auto noSize = composition({instruction(seconds(0), seconds(2))});
  noSize.renderSize = {0, 1080};
  auto noFrames = composition({instruction(seconds(0), seconds(2))});
  noFrames.frameDuration = MediaTime(0, 30);
  const std::string gap = "Empty time range detected during validation. timeRange:";
  struct Row {
    const char* name;
    VideoComposition videoComposition;
    std::string line;
  };
  const Row rows[] = {
      {"a gap between two instructions",
       composition({instruction(seconds(0), seconds(1)), instruction(seconds(1.5), seconds(2))}),
       gap + "{{600/600 = 1.000000}, {900/600 = 1.500000}}"},
      {"an end not covered", composition({instruction(seconds(0), seconds(1))}),
       gap + "{{600/600 = 1.000000}, {1200/600 = 2.000000}}"},
      {"a start not covered", composition({instruction(seconds(0.5), seconds(2))}),
       gap + "{{0/600 = 0.000000}, {300/600 = 0.500000}}"},
      {"an instruction without an end", composition({instruction(seconds(0), seconds(1)), bad}),
       "Invalid time range detected during validation. videoCompositionInstruction:" + bad->logDescription() +
           ", timeRange:" + bad->timeRange.logDescription()},
      {"an instruction ending before it starts",
       composition({instruction(seconds(0), seconds(2)), instruction(seconds(2), seconds(1.5))}),
       "Invalid time range detected during validation. videoCompositionInstruction:" +
           instruction(seconds(2), seconds(1.5))->logDescription() +
           ", timeRange:{{1200/600 = 2.000000}, {900/600 = "
           "1.500000}}"},
      {"overlapping instructions", composition({instruction(seconds(0), seconds(1)), overlapping}),
       "Invalid time range detected during validation. videoCompositionInstruction:" + overlapping->logDescription() +
           ", timeRange:" + overlapping->timeRange.logDescription()},
      {"no render size", noSize, "Invalid value for key detected during validation. key:renderSize"},
      {"no frame duration", noFrames, "Invalid value for key detected during validation. key:frameDuration"},
      {"a track the asset lacks", composition({foreign}),
       "Invalid track ID detected during validation. videoCompositionInstruction:" + foreign->logDescription() +
           ", layerInstruction: requiredSourceTrackID 7, asset:MovieAsset(memory movie)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = validate(row.videoComposition, false);
    EXPECT_FALSE(outcome.valid);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{row.line});
  }
}

TEST_F(VideoCompositionValidation, TheKeyStaysPrivate) {
  auto noSize = composition({instruction(seconds(0), seconds(2))});
  noSize.renderSize = {1080, -1};
  EXPECT_EQ(validate(noSize, false).redacted,
            std::vector<std::string>{"Invalid value for key detected during validation. key:<private>"});
}

TEST_F(VideoCompositionValidation, FalseStopsAtTheFirstProblemAndTrueGoesOn) {
  auto twoProblems = composition({instruction(seconds(0), seconds(1)), instruction(seconds(1.5), seconds(2), 9)});
  twoProblems.frameDuration = MediaTime::invalid();

  const Outcome stopped = validate(twoProblems, false);
  EXPECT_FALSE(stopped.valid);
  EXPECT_EQ(stopped.lines,
            std::vector<std::string>{"Invalid value for key detected during validation. key:frameDuration"});

  const Outcome all = validate(twoProblems, true);
  EXPECT_FALSE(all.valid);
  ASSERT_EQ(all.lines.size(), 3u);
  EXPECT_TRUE(all.lines[1].starts_with("Empty time range detected during validation."));
  EXPECT_TRUE(all.lines[2].starts_with("Invalid track ID detected during validation."));
}

TEST_F(VideoCompositionValidation, ACleanCompositionLogsNothing) {
  // Adjoining instructions, one of no length between them, across timescales.
  const auto clean = composition({instruction(MediaTime(0, 60000), MediaTime(30000, 60000)),
                                  instruction(seconds(0.5), seconds(0.5)), instruction(seconds(0.5), seconds(2))});
  const Outcome outcome = validate(clean, false);
  EXPECT_TRUE(outcome.valid);
  EXPECT_TRUE(outcome.lines.empty()) << outcome.lines.front();
}

}  // namespace
}  // namespace rimlo
