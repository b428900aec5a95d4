// A composition of a recording with a template: the configure step and its type check, the
// creation operations, the still frames and the reader output.
#include <gtest/gtest.h>

#include "VidlaneRimlo/compositing/DebugTemplate1.h"
#include "VidlaneRimlo/compositing/TemplateError.h"
#include "foundation/logging/LogRouter.h"
#include "tests/VidlaneRimlo/compositing/CompositingTestSupport.h"
#include "tests/VidlaneRimlo/compositing/CompositionFixture.h"

namespace rimlo {
namespace {

using test::RecordedComposition;

// A template that counts its configure calls and the compositors they were given.
struct CountingTemplate {
  using Compositor = RimloTemplate1Compositor;
  MediaSize size{300, 600};
  std::shared_ptr<std::vector<const VideoCompositor*>> configured =
      std::make_shared<std::vector<const VideoCompositor*>>();

  MediaSize templateSize() const { return size; }
  void configure(Compositor& compositor, MediaSize) const { configured->push_back(&compositor); }
};

using CompositionTest = RecordedComposition;

TEST_F(CompositionTest, AMissingCompositorOrOneOfAnotherClassCannotBeConfigured) {
  const Composition composition(record(), test::redScreenTemplate({300, 600}));
  DebugTemplate1Compositor other(pool);
  struct Case {
    const char* name;
    VideoCompositor* compositor;
    std::string named;
  };
  for (const auto& c : {Case{"none", nullptr, "Compositor is not of expected type: nil"},
                        Case{"another class", &other, "rimlo::DebugTemplate1Compositor"}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    try {
      composition.configure(c.compositor);
      ADD_FAILURE() << "configured";
    } catch (const TemplateError& error) {
      EXPECT_EQ(error.errorCase(), TemplateError::Case::cantConfigureTemplate);
    }
    EXPECT_TRUE(log.contains(c.named, "VidlaneRimlo/Composition"));
  }
}

TEST_F(CompositionTest, EachObjectConfiguresItsOwnCompositorAndNoneHasAnAudioMix) {
  CountingTemplate look;
  const Composition composition(record(), look);
  EXPECT_FALSE(composition.audioMix.has_value());
  EXPECT_EQ(composition.videoComposition.frameDuration, MediaTime(1, 30));
  EXPECT_EQ(composition.videoComposition.renderSize, (MediaSize{300, 600}));
  EXPECT_EQ(composition.trackComposition.naturalSize, (MediaSize{300, 600}));

  const auto first = composition.makePlayerItem();
  const auto second = composition.makePlayerItem();
  ASSERT_EQ(look.configured->size(), 2u);
  EXPECT_EQ(look.configured->at(0), first->customVideoCompositor());
  EXPECT_EQ(look.configured->at(1), second->customVideoCompositor());
  EXPECT_EQ(first->audioMix(), nullptr);

  EXPECT_EQ(composition.makeExportSession("AVAssetExportPresetPassthrough"), nullptr);
  EXPECT_EQ(look.configured->size(), 2u);  // an unknown preset configures nothing
  const auto session = composition.makeExportSession(CompositionExportSession::kPresetHighestQuality);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->audioMix(), nullptr);
  const auto generator = composition.makeImageGenerator();
  EXPECT_EQ(generator->audioMix(), nullptr);
  EXPECT_EQ(generator->videoComposition().instructions.size(), composition.videoComposition.instructions.size());
  EXPECT_EQ(look.configured->size(), 4u);
}

TEST_F(CompositionTest, AStillFrameShowsTheScreenInTheFrameOverTheBackground) {
  const Composition composition(record(), test::redScreenTemplate({300, 600}));
  const auto generator = composition.makeImageGenerator();
  const auto [image, actual] = generator->copyImage(MediaTime(1, 1));
  EXPECT_EQ(actual, MediaTime(1, 1));
  ASSERT_EQ(image.size(), QSize(300, 600));
  EXPECT_TRUE(test::near(test::pixelAt(image, 150, 300), test::kScreenRed, 30));
  EXPECT_TRUE(test::near(test::pixelAt(image, 150, 5), test::kBackgroundBlue, 0));
  // The frame's 40-pixel side, at the device scale (about 0.2).
  const double scale = 260.0 / (1179 + 80);
  EXPECT_TRUE(test::near(test::pixelAt(image, 150 - (1179 / 2.0 + 20) * scale, 300), test::kFrameGrey, 8));
  // The screen's corner tip, inside the frame's square opening.
  const QColor tip = test::pixelAt(image, 150 - 1179 / 2.0 * scale + 1, 300 + 2556 / 2.0 * scale - 1);
  EXPECT_FALSE(test::near(tip, test::kScreenRed, 80)) << tip.name().toStdString();
}

TEST_F(CompositionTest, TolerancesLetTheGeneratorTakeASyncFrameAndTheMaximumSizeScalesDown) {
  const Composition composition(record(), test::redScreenTemplate({300, 600}));
  const auto generator = composition.makeImageGenerator();
  generator->requestedTimeToleranceBefore = MediaTime::invalid();
  generator->requestedTimeToleranceAfter = MediaTime::invalid();
  generator->maximumSize = {100, 100};
  // The fixture's sync frames lie every second.
  const auto near = generator->copyImage(MediaTime(31, 30));
  EXPECT_EQ(near.actualTime, MediaTime(1, 1));
  EXPECT_EQ(near.image.size(), QSize(50, 100));
  generator->requestedTimeToleranceBefore = MediaTime::zero();
  generator->requestedTimeToleranceAfter = MediaTime::zero();
  EXPECT_EQ(generator->copyImage(MediaTime(31, 30)).actualTime, MediaTime(31, 30));
}

// Its pending generations finish (drawn or cancelled) before a generator goes.
TEST_F(CompositionTest, DestroyingAGeneratorEndsItsGenerationsFirst) {
  const Composition composition(record(), test::redScreenTemplate({300, 600}));
  std::vector<Future<CompositionImageGenerator::Image>> images;
  {
    auto generator = composition.makeImageGenerator();
    for (int n = 0; n < 8; ++n) images.push_back(generator->generateImage(MediaTime(n * 7, 30)));
  }
  for (const auto& image : images) {
    ASSERT_TRUE(image.isReady());
    if (image.hasError()) {
      EXPECT_THROW(image.get(), CancelledError);
    }
  }
}

TEST_F(CompositionTest, TheReaderOutputGivesEveryFrameInOrder) {
  const Composition composition(record(), test::redScreenTemplate({300, 600}));
  const auto output = composition.makeReaderOutput();
  int frames = 0;
  while (const auto frame = output->copyNextSampleBuffer()) {
    EXPECT_EQ(frame->time, MediaTime(frames, 30));
    EXPECT_TRUE(test::near(test::pixelAt(*frame->picture, 150, 300), test::kScreenRed, 30));
    ++frames;
  }
  EXPECT_EQ(frames, 60);  // 2 s at 30 frames a second
}

// A recording whose session began with a turn has its first instruction after 0: earlier times
// take the first instruction instead of failing.
TEST_F(CompositionTest, TimesBeforeTheFirstInstructionTakeTheFirst) {
  test::RecordedMovieFixtureOptions options;
  options.orientations = {
      {{64, 128}, CaptureDeviceOrientation::portrait, CaptureRotationDirection::instant, MediaTime(1005, 10)}};
  const Composition composition(record(options), test::redScreenTemplate({300, 600}));
  ASSERT_GT(composition.videoComposition.instructions.front()->timeRange.start, MediaTime::zero());
  const auto generator = composition.makeImageGenerator();
  const auto image = generator->copyImage(MediaTime::zero());
  EXPECT_TRUE(test::near(test::pixelAt(image.image, 150, 300), test::kScreenRed, 30));
}

}  // namespace
}  // namespace rimlo
