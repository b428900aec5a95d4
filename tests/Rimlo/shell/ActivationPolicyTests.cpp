#include <gtest/gtest.h>

#include <QMenu>
#include <QWidget>
#include <map>
#include <optional>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/shell/ActivationPolicy.h"
#include "Rimlo/shell/DisplayPlatform.h"
#include "foundation/logging/LogRouter.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using Policy = ActivationPolicy::Policy;

TEST(ActivationPolicy, OrdinaryVisibleWindowsOrTheSettingMakeTheApplicationRegular) {
  test::TemporaryFolder folder;
  UserDefaults settings(folder.path());
  ActivationPolicy policy(settings);
  QWidget ordinary;
  QWidget pinned;
  pinned.setProperty(ActivationPolicy::kWindowLevelProperty, ActivationPolicy::kPopUpMenuLevel);
  QWidget status;
  status.setProperty(ActivationPolicy::kWindowLevelProperty, ActivationPolicy::kStatusWindowLevel);
  QMenu trayMenu;
  QWidget popUp(nullptr, Qt::Popup);

  struct Row {
    const char* what;
    std::vector<QWidget*> shown;
    bool alwaysShowDockIcon;
    Policy expected;
  };
  const std::vector<Row> rows = {
      {"nothing shown", {}, false, Policy::accessory},
      {"an ordinary window", {&ordinary}, false, Policy::regular},
      {"only pinned, status and pop-up windows and the tray menu",
       {&pinned, &status, &trayMenu, &popUp},
       false,
       Policy::accessory},
      {"the setting, nothing shown", {}, true, Policy::regular},
  };
  std::vector<QWidget*> all = {&ordinary, &pinned, &status, &trayMenu, &popUp};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (QWidget* window : all) window->hide();
    for (QWidget* window : row.shown) window->show();
    SettingsKeys().alwaysShowDockIcon.write(settings, row.alwaysShowDockIcon);
    policy.updateActivationPolicy(all);
    EXPECT_EQ(policy.policy(), row.expected);
  }
}

TEST(ActivationPolicy, WhileAWindowIsOpeningTheRegularPolicyHoldsAndChangesAreAnnounced) {
  test::TemporaryFolder folder;
  UserDefaults settings(folder.path());
  ActivationPolicy policy(settings);
  LogCapture log;
  std::vector<Policy> announced;
  QObject::connect(&policy, &ActivationPolicy::policyChanged, [&](Policy changed) { announced.push_back(changed); });
  QWidget window;
  policy.openWindow([&]() -> QWidget* {
    // An update in between, before the window is visible, leaves the regular policy alone.
    policy.updateActivationPolicy({&window});
    EXPECT_TRUE(policy.isOpeningWindow());
    EXPECT_EQ(policy.policy(), Policy::regular);
    window.show();
    return &window;
  });
  EXPECT_FALSE(policy.isOpeningWindow());
  policy.updateActivationPolicy({&window});
  window.hide();
  policy.updateActivationPolicy({&window});
  policy.updateActivationPolicy({&window});
  EXPECT_EQ(announced, (std::vector<Policy>{Policy::regular, Policy::accessory}));
  EXPECT_EQ(log.count("Activation policy changed to "), 2u);
}

TEST(DisplayPlatform, AWaylandSessionWithXWaylandRunsOnX11) {
  using Kind = DisplayPlatformChoice::Kind;
  struct Row {
    const char* what;
    std::map<std::string, std::string> environment;
    Kind expected;
  };
  const std::vector<Row> rows = {
      {"Wayland with XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, Kind::xwayland},
      {"Wayland by session type", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, Kind::xwayland},
      {"Wayland without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, Kind::nativeWayland},
      {"the user chose a platform",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
       Kind::asConfigured},
      {"an X11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, Kind::asConfigured},
  };
  for (const auto& row : rows) {
    const auto choice = chooseDisplayPlatform([&](const char* name) -> std::optional<std::string> {
      const auto found = row.environment.find(name);
      if (found == row.environment.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(choice.kind, row.expected) << row.what;
  }
}

}  // namespace
}  // namespace rimlo
