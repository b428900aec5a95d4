#include "Rimlo/interface/TrackingHostingView.h"

#include <QEnterEvent>
#include <QVBoxLayout>

namespace rimlo {

TrackingHostingView::TrackingHostingView(QWidget* rootView, QWidget* parent) : QWidget(parent), rootView_(rootView) {
  onEntered = [this] { logger_.error("onEntered not set"); };
  onExited = [this] { logger_.error("onExited not set"); };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(rootView_);
}

void TrackingHostingView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (onEntered) onEntered();
}

void TrackingHostingView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (onExited) onExited();
}

}  // namespace rimlo
