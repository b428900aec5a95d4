#pragma once
#include <QWidget>
#include <functional>

#include "foundation/logging/Logger.h"

namespace rimlo {

// A view that hosts one root view, filling it, and reports when the pointer enters or leaves its
// bounds, whether or not the application is active. Main thread only.
class TrackingHostingView : public QWidget {
  Q_OBJECT
 public:
  // Takes `rootView` as its child (it fills the view).
  explicit TrackingHostingView(QWidget* rootView, QWidget* parent = nullptr);

  QWidget* rootView() const { return rootView_; }

  // Called when the pointer enters and leaves; replaceable at any time. The defaults log an error
  // line ("onEntered not set", "onExited not set") and do nothing else.
  std::function<void()> onEntered;
  std::function<void()> onExited;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  const Logger logger_ = Logger::app("TrackingHostingView");
  QWidget* rootView_;
};

}  // namespace rimlo
