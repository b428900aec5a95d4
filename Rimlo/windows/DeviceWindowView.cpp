/*
 * Joins the live device view to the window's view model. Size, mute state and frame flow from the
 * view model to the live view, while video dimensions and the first visible picture flow back. The
 * live view asks for hint and error widgets through callbacks, which build them from this view.
 * Turns are passed on as a signal.
 */
#include "Rimlo/windows/DeviceWindowView.h"

#include <QShowEvent>

#include "Rimlo/windows/DeviceWindowHints.h"
#include "VidlaneRimlo/liveview/ExternalDeviceView.h"

namespace rimlo {

namespace {
std::string finishName(std::optional<DeviceFinish> finish) {
  return finish ? std::string(rawValue(*finish)) : "-";
}
}  // namespace

DeviceWindowView::DeviceWindowView(ExternalDeviceRef device, DeviceModel model, ViewModel& viewModel,
                                   const DeviceWindowServices& services, QWidget* parent)
    : QWidget(parent),
      device_(std::move(device)),
      model_(std::move(model)),
      viewModel_(viewModel),
      services_(services) {
  ExternalDeviceView::Content content;
  // The callbacks run later, when the live view needs the widget, and use this view then; the live
  // view is its child and so goes with it.
  content.notWorkingHint = [this] { return makeNotWorkingHint(*this); };
  content.errorViewContent = [this](const ExternalDeviceViewError& error) { return makeErrorView(*this, error); };
  // Created with the view model's current values, so the connections below only have to carry
  // later changes.
  liveView_ = new ExternalDeviceView(device_, model_, viewModel_.deviceRimlo(), 1.0f, viewModel_.isMuted(),
                                     std::move(content), this);

  connect(liveView_, &ExternalDeviceView::videoDimensionsChanged, &viewModel_,
          &DeviceWindowViewModel::setVideoDimensions);
  connect(liveView_, &ExternalDeviceView::frameBecameVisible, this,
          [this] { viewModel_.finishTransaction(SpanStatus::ok); });
  connect(liveView_, &ExternalDeviceView::deviceOrientationChanged, this, &DeviceWindowView::deviceOrientationChanged);
  connect(&viewModel_, &DeviceWindowViewModel::mutedChanged, liveView_, &ExternalDeviceView::setMuted);
  // `this` as context ends the connection with the view; the view model outlives it and could
  // otherwise call into a destroyed object.
  connect(&viewModel_, &DeviceWindowViewModel::sizeChanged, this, [this] { placeLiveView(); });
  connect(&viewModel_, &DeviceWindowViewModel::deviceRimloChanged, this,
          [this](const std::optional<DeviceRimlo>& rimlo) {
            const auto values = rimloLogValues(rimlo);
            logger_.log("Changing rimlo %{public}s/%{public}s for device %{public}s/%{public}s", values[0], values[1],
                        values[2], values[3]);
            liveView_->setDeviceRimlo(rimlo);
          });
}

// The first two values come from the argument and the last two from the device itself, read at the
// time of the call, so a log line shows both side by side.
std::array<std::string, 4> DeviceWindowView::rimloLogValues(const std::optional<DeviceRimlo>& rimlo) const {
  const auto model = device_->model();
  return {rimlo ? rimlo->model().id : "-", finishName(rimlo ? std::optional(rimlo->finish()) : std::nullopt),
          model ? model->id : "-", finishName(device_->finish())};
}

void DeviceWindowView::setShowHelpButton(double opacity, bool animated) {
  showHelpButton_ = opacity;
  emit showHelpButtonChanged(opacity, animated);
}

void DeviceWindowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show by the program is logged. Spontaneous events come from the window system,
  // for example on restoring a minimized window, and do not use up that first time.
  if (hasAppeared_ || event->spontaneous()) return;
  hasAppeared_ = true;
  const auto values = rimloLogValues(viewModel_.deviceRimlo());
  logger_.log("Showing rimlo %{public}s/%{public}s for device %{public}s/%{public}s", values[0], values[1], values[2],
              values[3]);
}

void DeviceWindowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeLiveView();
}

void DeviceWindowView::placeLiveView() {
  const QSizeF available(size());
  // Without a size in the view model the live view fills this widget and both offsets are 0. With
  // 300 x 600 in a 400 x 800 widget it lies at (50, 100); a size larger than the widget gives
  // negative offsets, so it stays centred and is cut at the edges.
  const QSizeF shown = viewModel_.size().value_or(available);
  liveView_->setGeometry(
      QRectF(QPointF((available.width() - shown.width()) / 2, (available.height() - shown.height()) / 2), shown)
          .toRect());
}

}  // namespace rimlo
