#pragma once
#include <QObject>
#include <functional>
#include <vector>

#include "foundation/logging/Logger.h"
#include "typed-settings/UserDefaults.h"

class QWidget;

namespace rimlo {

// Whether the application shows itself as an ordinary application (a window on screen, or the
// user asked for it with "alwaysShowDockIcon") or only through its status item. Linux desktops have
// no per-application dock icon to switch, so the state has no visible effect of its own; it is
// kept, logged and announced for the parts that follow it. Process-wide: the shell owns one. Main
// thread only.
class ActivationPolicy : public QObject {
  Q_OBJECT
 public:
  enum class Policy { regular, accessory };

  // The dynamic property that gives a window its level (an int); windows at kStatusWindowLevel or
  // kPopUpMenuLevel (pinned device windows and their panels among them) are no ordinary windows.
  static constexpr const char* kWindowLevelProperty = "rimloWindowLevel";
  static constexpr int kStatusWindowLevel = 25;
  static constexpr int kPopUpMenuLevel = 101;

  // Reads "alwaysShowDockIcon" from `settings` (which must outlive this) at every update.
  explicit ActivationPolicy(const UserDefaults& settings);

  Policy policy() const { return policy_; }
  // Sets the policy; a change is logged and announced.
  void setPolicy(Policy policy);

  // While set, updateActivationPolicy() leaves the policy alone.
  bool isOpeningWindow() const { return isOpeningWindow_; }
  void setOpeningWindow(bool opening) { isOpeningWindow_ = opening; }

  // The bracket of every step that brings a window forward: sets isOpeningWindow, makes the policy
  // regular, runs `open` (which makes or finds the window and shows it, or none), raises and
  // activates what it returned, clears the flag.
  void openWindow(const std::function<QWidget*()>& open);

  // The rule: nothing while a window is being opened; regular with "alwaysShowDockIcon"; else
  // regular when an ordinary window is visible among `windows` (by default the application's
  // top-level widgets), accessory otherwise. Sets the policy on every call.
  void updateActivationPolicy();
  void updateActivationPolicy(const std::vector<QWidget*>& windows);

  // Whether `window` counts as an ordinary visible window: visible, no pop-up, menu or tool tip,
  // and not at the status or pop-up level.
  static bool isOrdinaryVisibleWindow(const QWidget& window);

 signals:
  void policyChanged(rimlo::ActivationPolicy::Policy policy);

 private:
  const Logger logger_ = Logger::app("ActivationPolicy");
  const UserDefaults& settings_;
  Policy policy_ = Policy::accessory;
  bool isOpeningWindow_ = false;
};

}  // namespace rimlo
