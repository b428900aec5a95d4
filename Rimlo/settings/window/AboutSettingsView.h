#pragma once
#include <QString>
#include <QWidget>

#include "Rimlo/settings/window/SettingsPanes.h"
#include "foundation/signals/Subscription.h"
#include "typed-settings/AppStorage.h"

class QLabel;
class QPushButton;

namespace rimlo {

// The About pane's version line: "Version <short> (<build>)", then " (<channel>)", which is shown in
// the secondary colour. The channel is the beta channel's name while beta features are on, else
// the distribution variant's.
struct AboutVersionLine {
  QString version;
  QString channel;
  bool operator==(const AboutVersionLine&) const = default;
};
AboutVersionLine aboutVersionLine(const Bundle& bundle, bool enableBeta);

// The About pane: the application's icon, name and version line (both selectable), "Check for
// updates..." (enabled while the pane's updater can check, followed as it changes) and "Contact Us"
// (the support mail). The channel follows "enableBeta" as it changes. Main thread only.
class AboutSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit AboutSettingsView(const SettingsServices& services, QWidget* parent = nullptr);
  ~AboutSettingsView() override;

  static constexpr int kMinimumWidth = 500;
  static constexpr int kInset = 22;
  static constexpr int kHeaderSpacing = 24;

  QLabel* icon() const { return icon_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* versionLabel() const { return version_; }
  QPushButton* checkForUpdatesButton() const { return checkForUpdates_; }
  QPushButton* contactUsButton() const { return contactUs_; }

 private:
  void showVersion();

  const SettingsServices& services_;
  Updater& updater_;
  const AppStorage<bool> enableBeta_;
  QLabel* icon_;
  QLabel* name_;
  QLabel* version_;
  QPushButton* checkForUpdates_;
  QPushButton* contactUs_;
  Subscription canCheck_;
};

}  // namespace rimlo
