#pragma once
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Rimlo/settings/window/SettingsPanes.h"
#include "Rimlo/shell/ActivationPolicy.h"

class QAction;
class QActionGroup;
class QStackedWidget;
class QToolBar;
class QVariantAnimation;

namespace rimlo {

// The settings window: a toolbar with one checkable item per pane (icon above title, also for a
// single pane; it cannot be moved or hidden) over the selected pane's content. The window's title is
// the selected pane's; a switch animates the window's height to the new pane's with its top edge in
// place. The selection is kept for the window's life; closing only hides it. Main thread only.
class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    // The height animation of a pane switch; zero resizes at once.
    std::chrono::milliseconds switchDuration{200};
  };

  // Makes every pane's content; starts on the first pane.
  explicit SettingsWindow(std::vector<SettingsPane> panes, Options options);
  explicit SettingsWindow(std::vector<SettingsPane> panes) : SettingsWindow(std::move(panes), Options{}) {}
  ~SettingsWindow() override;

  // Selects the pane (as a click on its item does); an unknown identifier changes nothing.
  void selectPane(const std::string& identifier);
  const std::string& selectedPane() const;
  std::vector<std::string> paneIdentifiers() const;
  QWidget* content(const std::string& identifier) const;
  QToolBar* toolbar() const { return toolbar_; }
  QAction* paneAction(const std::string& identifier) const;
  // The window's height with `index`'s content shown (under the menu bar the window may carry).
  int heightFor(int index) const;

 signals:
  void paneSelected(const QString& identifier);

 protected:
  // The application's menu bar comes into the window as it is shown: the height follows it.
  void showEvent(QShowEvent* event) override;

 private:
  void showPane(int index, bool animated);
  void setHeight(int height);

  struct Entry {
    SettingsPane pane;
    QWidget* content;
    QAction* action;
  };
  const Options options_;
  std::vector<Entry> entries_;
  QToolBar* toolbar_;
  QActionGroup* group_;
  QStackedWidget* stack_;
  QVariantAnimation* animation_;
  int selected_ = 0;
};

// `settingsWindow`, the one settings window of the process, and `showSettingsWindow()`: the window
// is built on first use, its panes by "enableBeta" as stored then (read as a plain Boolean), and
// kept until the General pane's beta switch asks for a new one. `services` outlive the controller;
// `policy` brackets every showing. Main thread only.
class SettingsWindowController : public QObject {
  Q_OBJECT
 public:
  SettingsWindowController(SettingsServices services, SettingsPaneRegistry registry, ActivationPolicy& policy,
                           SettingsWindow::Options options = {});
  ~SettingsWindowController() override;

  // Builds the window when there is none, then shows, raises and activates it.
  void showSettingsWindow();
  SettingsWindow* settingsWindow() const { return settingsWindow_.get(); }

 private:
  // After the beta switch: posted, so that the pane's own slot has returned before its window goes.
  void rebuild();

  SettingsServices services_;
  const SettingsPaneRegistry registry_;
  ActivationPolicy& policy_;
  const SettingsWindow::Options options_;
  std::unique_ptr<SettingsWindow> settingsWindow_;
};

}  // namespace rimlo
