#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/window/AboutSettingsView.h"
#include "tests/Rimlo/settings/window/SettingsWindowTestSupport.h"

namespace rimlo {
namespace {

TEST(AboutSettingsView, TheVersionLineNamesTheVariantOrItsBetaChannel) {
  const std::map<std::string, std::string> versions{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "210"}};
  struct Case {
    std::map<std::string, std::string> info;
    std::optional<std::string> identifier;
    bool beta;
    AboutVersionLine expected;
  };
  const Case cases[] = {
      {versions, "com.kestova.Rimlo-direct", false, {"Version 2.1 (210)", " (Direct)"}},
      {versions, "com.kestova.Rimlo-direct", true, {"Version 2.1 (210)", " (Beta)"}},
      {versions, "com.kestova.Rimlo-appstore", false, {"Version 2.1 (210)", " (App Store)"}},
      {versions, "com.kestova.Rimlo-appstore", true, {"Version 2.1 (210)", " (App Store Beta)"}},
      {versions, "org.example.Other", false, {"Version 2.1 (210)", " (org.example.Other)"}},
      {versions, "org.example.Other", true, {"Version 2.1 (210)", " (org.example.Other Beta)"}},
      {{}, "com.kestova.Rimlo-direct", false, {"Version \u2013 (\u2013)", " (Direct)"}},
      {{}, std::nullopt, true, {"Version \u2013 (\u2013)", " (Unknown Beta)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aboutVersionLine(Bundle(c.info, c.identifier), c.beta), c.expected)
        << c.identifier.value_or("none") << " beta " << c.beta;
  }
}

struct AboutRig : test::SettingsRig {
  SettingsServices settingsServices = services();
  AboutSettingsView view{settingsServices};
};

TEST(AboutSettingsView, TheHeaderShowsTheSelectableNameAndAVersionLineThatFollowsBetaFeatures) {
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  AboutRig rig;
  EXPECT_EQ(rig.view.nameLabel()->text(), "Rimlo");
  EXPECT_FALSE(rig.view.icon()->pixmap().isNull());
  for (QLabel* label : {rig.view.nameLabel(), rig.view.versionLabel()}) {
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
  }
  const auto shown = [&] { return QTextDocumentFragment::fromHtml(rig.view.versionLabel()->text()).toPlainText(); };
  EXPECT_EQ(shown(), "Version 2.1 (210) (Direct)");
  SettingsKeys{}.enableBeta.write(rig.settings, true);
  drainMainQueue();
  EXPECT_EQ(shown(), "Version 2.1 (210) (Beta)");
}

TEST(AboutSettingsView, CheckForUpdatesFollowsTheUpdatersFlagAndContactUsOpensTheSupportMail) {
  AboutRig rig;
  QPushButton* check = rig.view.checkForUpdatesButton();
  EXPECT_TRUE(check->isEnabled());
  check->click();
  EXPECT_EQ(rig.feeds.fetches, 1);
  drainMainQueue();
  EXPECT_FALSE(check->isEnabled()) << "no second check while one runs";
  EXPECT_TRUE(rig.view.contactUsButton()->isEnabled());
  rig.feeds.failAll();
  drainMainQueue();
  EXPECT_TRUE(check->isEnabled());

  rig.view.contactUsButton()->click();
  ASSERT_EQ(rig.desktop.openedUrls().size(), 1u);
  EXPECT_EQ(rig.desktop.openedUrls().front(), rig.links.supportEmailURL());
  EXPECT_EQ(rig.desktop.openedUrls().front().scheme(), "mailto");
}

}  // namespace
}  // namespace rimlo
