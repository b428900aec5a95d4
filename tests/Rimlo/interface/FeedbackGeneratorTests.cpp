#include <gtest/gtest.h>

#include <cstdlib>

#include "Rimlo/interface/FeedbackGenerator.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

TEST(FeedbackGenerator, TheChimePlaysToItsEndAndAgainFromItsStart) {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  const std::filesystem::path sound = FeedbackGenerator::successSound();
  ASSERT_FALSE(sound.empty()) << "the build puts sounds/success.wav among the resources";
  FeedbackGenerator generator(sound, "fakesink");
  ASSERT_TRUE(generator.hasPlayer());
  int ends = 0;
  const Subscription counting = generator.playedToEnd.connect([&] { ++ends; });
  generator.prepareToPlay();
  generator.play();
  ASSERT_TRUE(test::eventually([&] { return ends == 1; }));
  generator.prepareToPlay();  // as a step shows again: the ended sound stays ready
  generator.play();
  ASSERT_TRUE(test::eventually([&] { return ends == 2; }));
}

TEST(FeedbackGenerator, WithoutTheSoundFileThereIsNoPlayerAndPlayingDoesNothing) {
  test::TemporaryFolder folder;
  FeedbackGenerator generator(folder.path() / "success.wav", "fakesink");
  EXPECT_FALSE(generator.hasPlayer());
  int ends = 0;
  const Subscription counting = generator.playedToEnd.connect([&] { ++ends; });
  generator.prepareToPlay();
  generator.play();
  drainMainQueue();
  EXPECT_EQ(ends, 0);
  EXPECT_FALSE(FeedbackGenerator(std::filesystem::path(), "fakesink").hasPlayer());
}

}  // namespace
}  // namespace rimlo
