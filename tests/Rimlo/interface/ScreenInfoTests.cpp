#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "Rimlo/interface/ScreenInfo.h"

namespace rimlo {
namespace {

TEST(ScreenInfo, NoScreenGivesNoneAndAScreenItsSizes) {
  EXPECT_FALSE(ScreenInfo::of(nullptr).has_value());
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const auto info = ScreenInfo::of(screen);
  ASSERT_TRUE(info.has_value()) << "the offscreen screen says how large it is";
  EXPECT_EQ(info->name, screen->name());
  EXPECT_GT(info->physicalSizeMm.width(), 0);
  EXPECT_EQ(info->geometry, screen->geometry());
  EXPECT_TRUE(info->geometry.contains(info->availableGeometry));
}

}  // namespace
}  // namespace rimlo
