/*
 * Checks where the application's name comes from: the bundle's own name if it has one, otherwise a
 * fallback that logs an error. Captured log lines tell the two paths apart.
 */
#include <gtest/gtest.h>

#include "Rimlo/shell/Globals.h"
#include "foundation/logging/LogRouter.h"
#include "rimlo/BuildConfig.h"

namespace rimlo {
namespace {

constexpr const char* kFallbackLine = "No CFBundleName in info dictionary, falling back to localized string.";

TEST(AppName, ABundleWithoutANameFallsBackToTheTranslatedNameWithOneErrorLine) {
  LogCapture capture;
  EXPECT_EQ(appNameOf(Bundle({{"CFBundleVersion", "7"}}, std::nullopt)), "Rimlo");
  EXPECT_EQ(capture.count(kFallbackLine), 1u);
  const auto entries = capture.entries();
  // The capture holds no other entry, so the fallback logs once and nothing besides.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::error);
  EXPECT_EQ(entries[0].category, "Globals");
}

TEST(AppName, TheBundlesNameWinsWithoutALogLine) {
  LogCapture capture;
  EXPECT_EQ(appNameOf(Bundle({{"CFBundleName", "Rimlo Beta"}}, std::nullopt)), "Rimlo Beta");
  EXPECT_EQ(appName(), build::kAppName);
  EXPECT_EQ(capture.count(kFallbackLine), 0u);
}

}  // namespace
}  // namespace rimlo
