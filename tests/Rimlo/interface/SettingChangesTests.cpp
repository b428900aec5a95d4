#include <gtest/gtest.h>

#include <QObject>
#include <vector>

#include "Rimlo/settings/SettingsKeys.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/TestSupport.h"
#include "typed-settings/SettingChanges.h"

namespace rimlo {
namespace {

TEST(SettingChanges, AMissingToolbarSettingReadsTrueSoTheFirstHideIsDelivered) {
  test::TemporaryFolder folder;
  UserDefaults defaults(folder.path());
  const StorageKey<bool> toolbarEnabled = SettingsKeys{}.toolbarEnabled;
  QObject owner;
  BoolSettingChanges* changes = settingChanges(defaults, toolbarEnabled, &owner);
  std::vector<bool> delivered;
  QObject::connect(changes, &BoolSettingChanges::changed, [&](bool value) { delivered.push_back(value); });
  EXPECT_TRUE(changes->value());

  // A change of another key is none of this one's.
  SettingsKeys{}.toolbarAutoHide.write(defaults, false);
  drainMainQueue();
  EXPECT_TRUE(delivered.empty());

  toolbarEnabled.write(defaults, false);
  drainMainQueue();
  EXPECT_EQ(delivered, std::vector<bool>{false});
  // Gone again, the entry reads as the key's initial value.
  defaults.remove(toolbarEnabled.key());
  drainMainQueue();
  EXPECT_EQ(delivered, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace rimlo
