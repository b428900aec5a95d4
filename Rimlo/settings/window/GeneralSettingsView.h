#pragma once
#include <QWidget>
#include <memory>

#include "Rimlo/settings/window/SettingsPanes.h"
#include "Rimlo/settings/window/StartAtLogin.h"
#include "foundation/logging/Logger.h"
#include "typed-settings/AppStorage.h"

class QCheckBox;
class QLabel;

namespace rimlo {

// The General pane: one column of toggles, each written to its setting at once and redrawn when the
// setting changes elsewhere. "Start at Login" follows the login item's live status (its helper is
// made with the pane and watches from then on); "Always Show App Icon" keeps its value but is
// disabled (Linux has no per-application dock icon); "Automatically hide when not using window" is
// disabled while "Show Toolbar" is off; "Scan for nearby Apple TVs" only writes its setting (the
// launch follows it and starts or stops the search); "Enable beta features" turned on asks the
// pane's updater for one check, and either way tells the window through enableBetaChanged(), after
// the value was stored. Main thread only.
class GeneralSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit GeneralSettingsView(const SettingsServices& services, QWidget* parent = nullptr);
  ~GeneralSettingsView() override;

  static constexpr int kWidth = 500;
  static constexpr int kSideInset = 40;
  static constexpr int kRowSpacing = 12;
  static constexpr int kIndent = 20;
  static constexpr int kDividerSpace = 16;

  QCheckBox* startAtLoginToggle() const { return startAtLogin_; }
  QCheckBox* alwaysShowDockIconToggle() const { return alwaysShowDockIcon_; }
  QCheckBox* toolbarEnabledToggle() const { return toolbarEnabled_; }
  QCheckBox* toolbarAutoHideToggle() const { return toolbarAutoHide_; }
  QCheckBox* scanForAppleTVToggle() const { return scanForAppleTV_; }
  QCheckBox* enableBetaToggle() const { return enableBeta_; }
  ServiceHelper& serviceHelper() { return helper_; }

 signals:
  // The beta switch was flipped and stored; the window is to be built again.
  void enableBetaChanged(bool enabled);

 private:
  QCheckBox* bind(QCheckBox* toggle, const AppStorage<bool>& storage);
  void showStartAtLogin();
  void enableBetaToggled(bool enabled);

  const SettingsServices& services_;
  ServiceHelper helper_;
  StartAtLogin startAtLoginValue_{helper_};
  const AppStorage<bool> alwaysShowDockIconValue_;
  const AppStorage<bool> toolbarEnabledValue_;
  const AppStorage<bool> toolbarAutoHideValue_;
  const AppStorage<bool> enableBetaValue_;
  const AppStorage<bool> scanForAppleTVValue_;
  QCheckBox* startAtLogin_;
  QCheckBox* alwaysShowDockIcon_;
  QCheckBox* toolbarEnabled_;
  QCheckBox* toolbarAutoHide_;
  QCheckBox* scanForAppleTV_;
  QCheckBox* enableBeta_;
};

// A subtitle's colour on a window: the placeholder text colour over the window's, made opaque.
QColor secondaryWindowTextColor(const QPalette& palette);

}  // namespace rimlo
