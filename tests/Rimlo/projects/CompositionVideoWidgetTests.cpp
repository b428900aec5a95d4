/*
 * Drives a player and its video widget through a short recorded movie on a hand-advanced clock,
 * following the play button, the rate and the shown frame from the first play past the end and
 * into a replay. Clock readings are checked at once, while frames and the stop at the end are
 * awaited because they arrive later.
 */
#include <gtest/gtest.h>

#include <QToolButton>

#include "Rimlo/projects/CompositionVideoWidget.h"
#include "foundation/time/Clock.h"
#include "tests/VidlaneRimlo/compositing/CompositionFixture.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

class CompositionVideoWidgetTest : public test::RecordedComposition {};

TEST_F(CompositionVideoWidgetTest, PlayingStopsAtTheEndAndPlayThereStartsFromTheBeginning) {
  ManualClock clock;
  CompositionPlayer::Options options;
  options.playsSound = false;
  CompositionPlayer player(clock, options);
  CompositionVideoWidget widget;
  widget.setPlayer(&player);
  player.setFrameHandler(widget.frameHandler());
  const Composition composition(record(), RimloTemplate1{{96, 96}, {4, 4}, std::nullopt, std::nullopt});
  player.replaceCurrentItem(std::shared_ptr<CompositionPlayerItem>(composition.makePlayerItem()));
  const MediaTime duration = player.currentItem()->duration();
  // The movie must outlast the first advance of 1 s, or the check for "Pause" inside the movie
  // would already meet the end.
  ASSERT_GT(duration, MediaTime(1, 1));
  ASSERT_TRUE(player.preroll(1.0).waitFor(20s));
  QToolButton* button = widget.playButton();
  EXPECT_EQ(button->text(), "Play");

  button->click();
  EXPECT_EQ(player.rate(), 1.0);
  EXPECT_EQ(button->text(), "Pause");
  clock.advance(1s);
  ASSERT_TRUE(test::eventually([&] { return widget.currentFrameTime() >= MediaTime(29, 30); }));
  EXPECT_EQ(button->text(), "Pause") << "still playing inside the movie";

  // Past the end: no frame comes after the last, and the player stops there.
  clock.advance(5s);
  ASSERT_TRUE(test::eventually([&] { return button->text() == "Play"; }));
  EXPECT_EQ(player.rate(), 0.0);
  EXPECT_EQ(player.currentTime(), duration);

  button->click();
  EXPECT_EQ(player.rate(), 1.0);
  EXPECT_EQ(button->text(), "Pause");
  // The clock has not moved since the click, so the time is still within the first thirtieth of a
  // second.
  EXPECT_LT(player.currentTime(), MediaTime(1, 30)) << "from the beginning again";
  // The widget may hold a frame of the first run until a new one arrives.
  ASSERT_TRUE(test::eventually([&] { return widget.currentFrameTime() < MediaTime(1, 1); }));
}

}  // namespace
}  // namespace rimlo
