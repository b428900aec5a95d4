/*
 * Derives the policy from the visible windows and the "alwaysShowDockIcon" setting, and passes
 * each change through setPolicy(). openWindow() raises a flag that makes updateActivationPolicy()
 * return early, so that the two do not work against each other.
 */
#include "Rimlo/shell/ActivationPolicy.h"

#include <QApplication>
#include <QMenu>
#include <QWidget>

#include "Rimlo/settings/SettingsKeys.h"

namespace rimlo {

namespace {
const char* policyName(ActivationPolicy::Policy policy) {
  return policy == ActivationPolicy::Policy::regular ? "regular" : "accessory";
}
}  // namespace

ActivationPolicy::ActivationPolicy(const UserDefaults& settings) : settings_(settings) {}

void ActivationPolicy::setPolicy(Policy policy) {
  // Updates come often with the same result; this keeps them from being logged and announced.
  // policy_ is stored before the signal, so a slot that asks policy() gets the new value.
  if (policy == policy_) return;
  policy_ = policy;
  logger_.log("Activation policy changed to %{public}s", policyName(policy));
  emit policyChanged(policy);
}

void ActivationPolicy::openWindow(const std::function<QWidget*()>& open) {
  isOpeningWindow_ = true;
  // Set before `open` runs, when there may be no visible window yet to justify it.
  setPolicy(Policy::regular);
  if (QWidget* window = open ? open() : nullptr) {
    window->raise();
    window->activateWindow();
  }
  isOpeningWindow_ = false;
}

bool ActivationPolicy::isOrdinaryVisibleWindow(const QWidget& window) {
  if (!window.isVisible() || !window.isWindow()) return false;
  const Qt::WindowType type = window.windowType();
  if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) return false;
  if (qobject_cast<const QMenu*>(&window) != nullptr) return false;
  const QVariant level = window.property(kWindowLevelProperty);
  // A window without the property passes, as does one with another level, such as 0.
  if (level.isValid() && (level.toInt() == kStatusWindowLevel || level.toInt() == kPopUpMenuLevel)) return false;
  return true;
}

void ActivationPolicy::updateActivationPolicy() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  updateActivationPolicy(std::vector<QWidget*>(windows.begin(), windows.end()));
}

void ActivationPolicy::updateActivationPolicy(const std::vector<QWidget*>& windows) {
  if (isOpeningWindow_) return;
  if (SettingsKeys().alwaysShowDockIcon.read(settings_)) {
    setPolicy(Policy::regular);
    return;
  }
  bool ordinary = false;
  // Null entries are skipped, and one ordinary window is enough.
  for (const QWidget* window : windows) ordinary = ordinary || (window != nullptr && isOrdinaryVisibleWindow(*window));
  setPolicy(ordinary ? Policy::regular : Policy::accessory);
}

}  // namespace rimlo
