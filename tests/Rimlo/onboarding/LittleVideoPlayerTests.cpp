/*
 * Plays tiny generated clips through the player and checks what it publishes, in which order, and
 * what it still holds at the end. Each playing test writes its clip into a temporary folder,
 * builds the player, then attaches a recorder to its signals and waits until the awaited state or
 * count is reached. The recorder is connected only after construction, so its lists start with
 * what the player emits from then on. The boundary rule is also checked on its own, as a plain
 * function of a sorted list and a time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Rimlo/onboarding/LittleVideoPlayer.h"
#include "foundation/logging/LogRouter.h"
#include "tests/Rimlo/onboarding/ClipTestSupport.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using Player = LittleVideoPlayer;
using State = Player::PlaybackState;
using Boundary = Player::CrossedBoundary;

// A one-second clip of the test's own, played as fast as it decodes.
struct ClipRig {
  ClipRig() { written = test::writeTestClip(clip); }
  QString path() const { return QString::fromStdString(clip.string()); }
  test::TemporaryFolder folder;
  // Members are initialised in declaration order, so `folder` has to stay above this line; the
  // constructor body, which writes the clip, runs after both.
  std::filesystem::path clip = folder.path() / "clip.webm";
  bool written = false;
};

// What a player published, in order.
struct Publications {
  // The lambdas keep a pointer to this object and no context object ends the connections, so a
  // recorder must stay where it was built while its player can still emit.
  explicit Publications(Player& player) {
    QObject::connect(&player, &Player::playbackStateChanged, [this](State state) {
      events.push_back(state == State::completed ? "completed" : state == State::playing ? "playing" : "paused");
    });
    QObject::connect(&player, &Player::lastCrossedBoundaryChanged, [this](Boundary boundary) {
      events.push_back(boundary.kind == Boundary::Kind::start ? "start"
                                                              : "intermediate(" + std::to_string(boundary.index) + ")");
    });
    QObject::connect(&player, &Player::looped, [this] { ++loops; });
  }
  std::vector<std::string> events;
  int loops = 0;
};

TEST(LittleVideoPlayer, PlaysOnceMutedToItsEndAndKeepsTheLastPicture) {
  ClipRig rig;
  ASSERT_TRUE(rig.written);
  Player player(rig.path(), Player::autoplay | Player::muted, {}, Player::Pace::asFastAsDecoded);
  Publications published(player);
  EXPECT_EQ(player.playbackState(), State::playing);
  EXPECT_TRUE(player.isMuted());
  EXPECT_FALSE(player.observesBoundaries());
  ASSERT_TRUE(test::eventually([&] { return player.playbackState() == State::completed; }, 10s));
  // The player already reads playing when the recorder is attached, so completion is the only
  // event left to see.
  EXPECT_EQ(published.events, std::vector<std::string>{"completed"}) << "no boundary without boundaries";
  ASSERT_FALSE(player.currentFrame().isNull());
  EXPECT_EQ(player.currentFrame().size(), QSize(64, 48));
  EXPECT_EQ(player.lastCrossedBoundary(), Boundary::start());

  // Again from the start: the rewind publishes start, then playing, and the clip completes again.
  published.events.clear();
  player.play();
  // No event loop runs between play() and this check, so both events have to be emitted inside the
  // call itself.
  EXPECT_EQ(published.events, (std::vector<std::string>{"start", "playing"}));
  ASSERT_TRUE(test::eventually([&] { return player.playbackState() == State::completed; }, 10s));
  // play() while playing publishes only playing.
  Player unmuted(rig.path(), 0, {}, Player::Pace::asFastAsDecoded);
  Publications second(unmuted);
  EXPECT_EQ(unmuted.playbackState(), State::playing) << "without autoplay it still reads playing";
  EXPECT_FALSE(unmuted.isMuted());
  unmuted.play();
  unmuted.play();
  EXPECT_EQ(second.events, (std::vector<std::string>{"playing", "playing"}));
}

TEST(LittleVideoPlayer, ALoopingClipStartsAgainAndNeverCompletes) {
  ClipRig rig;
  ASSERT_TRUE(rig.written);
  Player player(rig.path(), Player::autoplay | Player::loop | Player::muted, {}, Player::Pace::asFastAsDecoded);
  Publications published(player);
  // Waiting for three restarts, not one, shows that a restarted clip also reaches its end and
  // restarts again.
  ASSERT_TRUE(test::eventually([&] { return published.loops >= 3; }, 20s));
  EXPECT_EQ(player.playbackState(), State::playing);
  for (const auto& event : published.events) EXPECT_NE(event, "completed");
}

TEST(LittleVideoPlayer, DeliveredPicturesCrossTheBoundariesInOrder) {
  ClipRig rig;
  ASSERT_TRUE(rig.written);
  // Given out of order: 0.6 s, then 0.3 s.
  Player player(rig.path(), Player::autoplay | Player::muted, {600ms, 300ms}, Player::Pace::asFastAsDecoded);
  Publications published(player);
  EXPECT_TRUE(player.observesBoundaries());
  ASSERT_TRUE(test::eventually([&] { return player.playbackState() == State::completed; }, 10s));
  // The index counts in time order, not in the order given: 300 ms becomes intermediate(0) and 600
  // ms intermediate(1), though 600 ms was passed first.
  EXPECT_EQ(published.events, (std::vector<std::string>{"start", "intermediate(0)", "intermediate(1)", "completed"}));
}

TEST(LittleVideoPlayer, TheBoundaryRule) {
  // The start boundary takes the first place, so intermediate(i) stands for sorted[i + 1]. The
  // answer is the last boundary strictly below the time: 1500 ms is past 1000 ms at place 1,
  // giving intermediate(0), while exactly 2000 ms is not yet past its own boundary and gives
  // intermediate(0) too.
  const std::vector<Player::Time> sorted = {Player::kStartBoundary, 1000ms, 2000ms};
  struct Case {
    Player::Time now;
    Boundary crossed;
  };
  const Case cases[] = {
      {1500ms, Boundary::intermediate(0)},
      {2500ms, Boundary::intermediate(1)},
      {500ms, Boundary::start()},
      {0ms, Boundary::start()},                     // before every boundary
      {Player::kStartBoundary, Boundary::start()},  // equal is not past
      {1000ms, Boundary::start()},
      {2000ms, Boundary::intermediate(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.count());
    EXPECT_EQ(Player::crossedBoundary(sorted, c.now), c.crossed);
  }
  EXPECT_EQ(Player::kStartBoundary, Player::Time(33'300'000));
}

TEST(LittleVideoPlayer, AMissingOrUndecodableClipFailsWithoutAPicture) {
  test::TemporaryFolder folder;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a player opens it.
  std::ofstream(folder.path() / "garbage.webm") << "this is no clip at all";
  for (const auto* name : {"missing.webm", "garbage.webm"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    Player player(QString::fromStdString((folder.path() / name).string()), Player::autoplay | Player::muted, {},
                  Player::Pace::asFastAsDecoded);
    bool failed = false;
    QObject::connect(&player, &Player::failed, [&] { failed = true; });
    // The handler is connected after construction, so a failure emitted inside the constructor
    // would be missed and this wait would time out.
    ASSERT_TRUE(test::eventually([&] { return failed; }, 10s));
    EXPECT_TRUE(player.hasFailed());
    EXPECT_TRUE(player.currentFrame().isNull());
    EXPECT_NE(player.playbackState(), State::completed);
    EXPECT_TRUE(log.contains("Unable to play the clip"));
  }
}

}  // namespace
}  // namespace rimlo
