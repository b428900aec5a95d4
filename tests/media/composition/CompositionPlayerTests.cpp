#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "media/composition/CompositionPlayer.h"
#include "tests/VidlaneRimlo/compositing/CompositionFixture.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

// Frame n of a numbered recording is one flat grey: luma 16 + 6n, so that frames 0 to 29 (one
// second at 30 fps) stay apart through the encoder and the conversion to RGB.
void paintNumbered(int n, AVFrame& frame) {
  const auto luma = static_cast<std::uint8_t>(16 + 6 * n);
  for (int y = 0; y < frame.height; ++y) std::fill_n(frame.data[0] + y * frame.linesize[0], frame.width, luma);
  for (int y = 0; y < frame.height / 2; ++y) {
    std::fill_n(frame.data[1] + y * frame.linesize[1], frame.width / 2, 128);
    std::fill_n(frame.data[2] + y * frame.linesize[2], frame.width / 2, 128);
  }
}

// The frame number a composited picture shows at its centre (the screen's).
int frameNumberOf(const QImage& picture) {
  const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
  const double luma = 16.0 + centre.green() * 219.0 / 255.0;
  return static_cast<int>(std::lround((luma - 16.0) / 6.0));
}

// The frames a player shows, kept in order with the thread they arrived on.
struct Shown {
  void operator()(const CompositionPlayer::PresentedFrame& frame) {
    std::lock_guard lock(mutex);
    frames.push_back(frame);
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t count() const {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  CompositionPlayer::PresentedFrame last() const {
    std::lock_guard lock(mutex);
    return frames.back();
  }
  mutable std::mutex mutex;
  std::vector<CompositionPlayer::PresentedFrame> frames;
  std::vector<std::thread::id> threads;
};

class CompositionPlayerTest : public test::RecordedComposition {
 protected:
  std::shared_ptr<CompositionPlayerItem> item(const ExternalDeviceRecording& recording) {
    const Composition composition(recording, RimloTemplate1{{96, 96}, {4, 4}, std::nullopt, std::nullopt});
    return std::shared_ptr<CompositionPlayerItem>(composition.makePlayerItem());
  }

  ExternalDeviceRecording numbered(MediaTime end = MediaTime(101, 1), bool withAudio = false) {
    test::RecordedMovieFixtureOptions options;
    options.sessionEnd = end;
    options.withAudio = withAudio;
    options.paintFrame = paintNumbered;
    const auto path = folder.path() / ("numbered" + std::to_string(++movies) + ".mov");
    test::writeRecordedMovieFixture(path, options);
    return ExternalDeviceRecording::load(MovieAsset::atPath(path, pool)).get();
  }

  static CompositionPlayer::Options silent() {
    CompositionPlayer::Options options;
    options.playsSound = false;
    return options;
  }
};

TEST_F(CompositionPlayerTest, AnExactSeekShowsTheFrameWhoseIntervalHoldsTheTime) {
  ManualClock clock;
  CompositionPlayer player(clock, silent());
  Shown shown;
  player.setFrameHandler(std::ref(shown));
  player.replaceCurrentItem(item(numbered()));
  ASSERT_TRUE(test::eventually([&] { return shown.count() == 1; })) << "the first frame shows while paused";
  EXPECT_EQ(frameNumberOf(*shown.last().picture), 0);

  struct Case {
    MediaTime time;
    int frame;
  };
  const Case cases[] = {
      {MediaTime(15, 30), 15},
      {MediaTime(27, 30), 27},
      {MediaTime(6, 30), 6},                 // backwards
      {MediaTime(10 * 100 + 50, 3000), 10},  // inside a frame's interval
      {MediaTime(29, 30), 29},
      {MediaTime(1, 1), 29},  // the end holds the last frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.logDescription());
    const auto before = shown.count();
    const Future<bool> seek = player.seek(c.time, MediaTime::zero(), MediaTime::zero());
    ASSERT_TRUE(seek.waitFor(20s));
    EXPECT_TRUE(seek.get());
    ASSERT_EQ(shown.count(), before + 1);
    ASSERT_TRUE(shown.last().picture);
    EXPECT_EQ(frameNumberOf(*shown.last().picture), c.frame);
    EXPECT_EQ(shown.last().time, c.time);
    EXPECT_EQ(player.currentTime(), c.time) << "paused: the position stays at the seek";
    EXPECT_EQ(player.rate(), 0.0);
  }
  EXPECT_NE(shown.threads.back(), std::this_thread::get_id()) << "completions come on the player's thread";
}

TEST_F(CompositionPlayerTest, OnTheInjectedClockFramesFollowTheRateAndPauseHolds) {
  ManualClock clock;
  CompositionPlayer player(clock, silent());
  Shown shown;
  player.setFrameHandler(std::ref(shown));
  player.replaceCurrentItem(item(numbered()));
  ASSERT_TRUE(player.preroll(1.0).waitFor(20s));
  ASSERT_EQ(shown.count(), 1u);

  player.play();
  for (int n = 1; n <= 15; ++n) {
    clock.advance(std::chrono::nanoseconds(1'000'000'000 / 30 + 1));
    ASSERT_TRUE(test::eventually([&] { return shown.count() == static_cast<std::size_t>(n + 1); })) << n;
    EXPECT_EQ(frameNumberOf(*shown.last().picture), n);
  }
  player.pause();
  const MediaTime held = player.currentTime();
  clock.advance(1s);
  EXPECT_EQ(player.currentTime(), held);
  EXPECT_EQ(shown.count(), 16u);

  player.setRate(2.0);
  clock.advance(std::chrono::nanoseconds(1'000'000'000 / 30 + 1));  // two frames' worth
  ASSERT_TRUE(test::eventually([&] { return frameNumberOf(*shown.last().picture) == 17; }));
  EXPECT_EQ(player.statistics().late, 1) << "the frame passed over at double rate is counted";
}

TEST_F(CompositionPlayerTest, ALaterSeekOrItemSupersedesAPendingSeek) {
  ManualClock clock;
  CompositionPlayer player(clock, silent());
  Shown shown;
  player.setFrameHandler(std::ref(shown));
  const auto recording = numbered();
  player.replaceCurrentItem(item(recording));
  const Future<bool> first = player.seek(MediaTime(5, 30), MediaTime::zero(), MediaTime::zero());
  const Future<bool> second = player.seek(MediaTime(20, 30), MediaTime::zero(), MediaTime::zero());
  ASSERT_TRUE(second.waitFor(20s));
  EXPECT_FALSE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(frameNumberOf(*shown.last().picture), 20);

  const Future<bool> third = player.seek(MediaTime(3, 30), MediaTime::zero(), MediaTime::zero());
  auto next = item(recording);
  ASSERT_TRUE(next->seek(MediaTime(12, 30), MediaTime::zero(), MediaTime::zero()).waitFor(20s));
  player.replaceCurrentItem(next);
  ASSERT_TRUE(third.waitFor(20s)) << "a seek the new item overtook still completes";
  ASSERT_TRUE(player.preroll(1.0).waitFor(20s));
  EXPECT_EQ(player.currentTime(), MediaTime(12, 30)) << "an item plays from where it was sought to";
  EXPECT_EQ(frameNumberOf(*shown.last().picture), 12);
}

TEST_F(CompositionPlayerTest, WithoutItemNothingCompletesAsDone) {
  CompositionPlayer player(Clock::system(), silent());
  EXPECT_FALSE(player.seek(MediaTime(1, 1), MediaTime::zero(), MediaTime::zero()).get());
  EXPECT_FALSE(player.preroll(1.0).get());
  EXPECT_EQ(player.currentTime(), MediaTime::zero());
}

// Plays in real time: the sound sink renders on GStreamer's clock.
TEST_F(CompositionPlayerTest, TheSoundClockLeadsFiveSecondsAtThirtyFramesInStep) {
  const auto recording = record([] {
    test::RecordedMovieFixtureOptions options;
    options.sessionEnd = MediaTime(106, 1);
    return options;
  }());
  CompositionPlayer::Options options;
  options.audioSink = "fakesink sync=true";
  CompositionPlayer player(Clock::system(), options);
  Shown shown;
  player.setFrameHandler(std::ref(shown));
  player.replaceCurrentItem(item(recording));
  ASSERT_TRUE(player.preroll(1.0).waitFor(20s));
  player.play();
  EXPECT_TRUE(player.soundLeads());
  const auto start = shown.count();
  const MediaTime from = player.currentTime();
  ASSERT_TRUE(test::eventually([&] { return player.currentTime() >= from + MediaTime(5, 1); }, 30s));
  const auto presented = static_cast<double>(shown.count() - start);
  EXPECT_NEAR(presented, 150.0, 1.5) << "30 frames a second";
  auto offsets = player.statistics().offsets;
  ASSERT_FALSE(offsets.empty());
  std::sort(offsets.begin(), offsets.end());
  EXPECT_LT(offsets.back(), 0.033) << "every frame within a frame of the sound";
  EXPECT_GE(offsets.front(), 0.0);
  EXPECT_EQ(player.statistics().late, 0);
}

}  // namespace
}  // namespace rimlo
