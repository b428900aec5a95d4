/*
 * Checks the General settings pane against a real settings store in a temporary folder. Toggles
 * are clicked or keys are written directly, and the two sides are then compared: a click has to
 * reach the store at once, while a change made in the store reaches the toggle only after the main
 * queue is drained. The tests therefore drain between a write and the look at the widget. One test
 * joins the scan toggle to device discovery over fake browsers, and the last one checks the pane's
 * texts and its layout once shown.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/window/GeneralSettingsView.h"
#include "VidlaneRimlo/discovery/WirelessScanning.h"
#include "foundation/threading/BackgroundPool.h"
#include "tests/Rimlo/settings/window/SettingsWindowTestSupport.h"
#include "tests/support/FakeServiceBrowser.h"

namespace rimlo {
namespace {

// The base part is built first, so the store and services exist before the view is made from them,
// and the view is destroyed before they are. Keep settingsServices declared above view, since
// members are initialised in declaration order.
struct PaneRig : test::SettingsRig {
  SettingsServices settingsServices = services();
  GeneralSettingsView view{settingsServices};
};

TEST(GeneralSettingsView, EveryToggleIsStoredAtOnceAndFollowsTheStoreElsewhere) {
  PaneRig rig;
  const SettingsKeys keys;
  struct Case {
    QCheckBox* toggle;
    StorageKey<bool> key;
  };
  const Case cases[] = {
      {rig.view.toolbarEnabledToggle(), keys.toolbarEnabled},
      {rig.view.toolbarAutoHideToggle(), keys.toolbarAutoHide},
      {rig.view.scanForAppleTVToggle(), keys.scanForAppleTV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.key());
    EXPECT_EQ(c.toggle->isChecked(), c.key.initial()) << "shows the key's initial value when nothing is stored";
    // Taken before the click, because the checked state changes with it. For a key that starts
    // true, flipped is false: the click stores false, the write below puts true back, and the
    // toggle has to show true again after the drain.
    const bool flipped = !c.toggle->isChecked();
    c.toggle->click();
    EXPECT_TRUE(rig.settings.contains(c.key.key()));
    EXPECT_EQ(c.key.read(rig.settings), flipped) << "written before any turn of the loop";
    // Writes the opposite of what the click stored, so a toggle that ignored the store would still
    // show the clicked value and fail.
    c.key.write(rig.settings, !flipped);
    drainMainQueue();
    EXPECT_EQ(c.toggle->isChecked(), !flipped) << "a write elsewhere shows";
  }
  // The dock row keeps a value stored elsewhere although it cannot be clicked.
  keys.alwaysShowDockIcon.write(rig.settings, true);
  drainMainQueue();
  EXPECT_TRUE(rig.view.alwaysShowDockIconToggle()->isChecked());
}

TEST(GeneralSettingsView, AutoHideIsDisabledWhileTheToolbarIsOffAndKeepsItsValue) {
  PaneRig rig;
  const SettingsKeys keys;
  QCheckBox* autoHide = rig.view.toolbarAutoHideToggle();
  autoHide->click();  // off, stored
  // Fatal, because the rest of the test needs a stored false: a toggle that wrongly went back to
  // its initial value would otherwise look the same as one that kept its value.
  ASSERT_FALSE(keys.toolbarAutoHide.read(rig.settings));
  EXPECT_TRUE(autoHide->isEnabled());
  rig.view.toolbarEnabledToggle()->click();
  drainMainQueue();
  EXPECT_FALSE(autoHide->isEnabled());
  autoHide->click();  // a click on a disabled toggle does nothing
  // Had the disabled toggle taken the click, the stored false would have turned to true.
  EXPECT_FALSE(keys.toolbarAutoHide.read(rig.settings));
  EXPECT_FALSE(autoHide->isChecked());
  rig.view.toolbarEnabledToggle()->click();
  drainMainQueue();
  EXPECT_TRUE(autoHide->isEnabled());
  EXPECT_FALSE(autoHide->isChecked()) << "usable again with the value it kept";

  // A pane made while the toolbar is off starts disabled.
  keys.toolbarEnabled.write(rig.settings, false);
  // No drain follows the construction, so the disabled state has to be set while the view is being
  // made and not by a later notification.
  GeneralSettingsView later(rig.settingsServices);
  EXPECT_FALSE(later.toolbarAutoHideToggle()->isEnabled());
}

TEST(GeneralSettingsView, TheScanToggleStartsThenStopsTheBrowseExactlyOnceEach) {
  PaneRig rig;
  BackgroundPool pool(2, 16);
  auto browsers = std::make_shared<platform::FakeServiceBrowserFactory>();
  auto discovery = AirPlayDeviceDiscovery::make(pool, browsers);
  WirelessScanning scanning(*discovery, [](bool) { return true; });
  const SettingsKeys keys;
  // Stored before the following starts, so no browser is made on its account and the counts below
  // belong to the clicks alone.
  keys.scanForAppleTV.write(rig.settings, false);
  drainMainQueue();
  auto following = scanning.follow(rig.settings, keys.scanForAppleTV);
  drainMainQueue();
  ASSERT_EQ(browsers->browsersMade(), 0);
  ASSERT_FALSE(rig.view.scanForAppleTVToggle()->isChecked());

  rig.view.scanForAppleTVToggle()->click();
  drainMainQueue();
  // browsersMade is a running total and runningBrowsers the present number, so the pair goes from
  // 1 and 1 after the first click to 1 and 0 after the second. A restart in between would show as
  // a total of 2.
  EXPECT_EQ(browsers->browsersMade(), 1);
  EXPECT_EQ(browsers->runningBrowsers(), 1);
  rig.view.scanForAppleTVToggle()->click();
  drainMainQueue();
  EXPECT_EQ(browsers->browsersMade(), 1) << "one start, not two";
  EXPECT_EQ(browsers->runningBrowsers(), 0);
  EXPECT_FALSE(discovery->isBrowsing());
}

TEST(GeneralSettingsView, TheDockRowIsDisabledWithItsLinuxNoteAndEveryRowIsPresent) {
  PaneRig rig;
  EXPECT_FALSE(rig.view.alwaysShowDockIconToggle()->isEnabled());
  auto* note = rig.view.findChild<QLabel*>("alwaysShowDockIconSubtitle");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), "Has no effect on Linux, where Rimlo shows only through its windows.");
  struct Row {
    QCheckBox* toggle;
    const char* title;
    const char* subtitle;  // none: no subtitle
  };
  const Row rows[] = {
      {rig.view.startAtLoginToggle(), "Start at Login",
       "Enable to automatically pop up devices when you connect them."},
      {rig.view.toolbarEnabledToggle(), "Show Toolbar", nullptr},
      {rig.view.toolbarAutoHideToggle(), "Automatically hide when not using window", nullptr},
      {rig.view.scanForAppleTVToggle(), "Scan for nearby Apple TVs", nullptr},
      {rig.view.enableBetaToggle(), "Enable beta features",
       "Beta features are experimental, unfinished and may be unstable."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.toggle->text(), row.title);
    // A subtitle label is found by its toggle's object name with "Subtitle" added, so renaming a
    // toggle breaks this lookup. A row without a subtitle must have no such label at all, not an
    // empty one.
    auto* subtitle = rig.view.findChild<QLabel*>(row.toggle->objectName() + "Subtitle");
    if (row.subtitle) {
      ASSERT_NE(subtitle, nullptr) << row.title;
      EXPECT_EQ(subtitle->text(), row.subtitle);
    } else {
      EXPECT_EQ(subtitle, nullptr) << row.title;
    }
  }
  // Positions and widths mean something only once the pane is shown and its layout has run, so the
  // geometry checks come after this.
  rig.view.show();
  drainMainQueue();
  EXPECT_EQ(rig.view.width(), GeneralSettingsView::kWidth);
  // Rows top to bottom in their order, the auto-hide row indented.
  const auto top = [&](QWidget* w) { return w->mapTo(&rig.view, QPoint()).y(); };
  // Mapped to the pane, because a widget's own x and y are relative to its direct parent, which
  // may be a nested container.
  const auto left = [&](QWidget* w) { return w->mapTo(&rig.view, QPoint()).x(); };
  // Compares each row with the one above it, which makes four comparisons for the five rows. The
  // order of the table is therefore part of the test.
  for (std::size_t i = 1; i < std::size(rows); ++i) EXPECT_LT(top(rows[i - 1].toggle), top(rows[i].toggle));
  EXPECT_EQ(left(rig.view.toolbarEnabledToggle()), GeneralSettingsView::kSideInset);
  EXPECT_EQ(left(rig.view.toolbarAutoHideToggle()), GeneralSettingsView::kSideInset + GeneralSettingsView::kIndent);
  // The rows span the column between the side insets, so subtitles wrap only at its edge.
  auto* divider = rig.view.findChild<QFrame*>("divider");
  ASSERT_NE(divider, nullptr);
  EXPECT_EQ(divider->width(), GeneralSettingsView::kWidth - 2 * GeneralSettingsView::kSideInset);
  EXPECT_EQ(rig.view.enableBetaToggle()->width(), GeneralSettingsView::kWidth - 2 * GeneralSettingsView::kSideInset);
}

}  // namespace
}  // namespace rimlo
