#pragma once
#include <QPointer>
#include <QWidget>
#include <array>
#include <optional>
#include <string>

#include "Rimlo/windows/DeviceWindowServices.h"
#include "Rimlo/windows/DeviceWindowViewModel.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "VidlaneRimlo/liveview/DeviceOrientation.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

class ExternalDeviceView;

// The content of a device window: the kit's live device view, filling the window and centred in
// it (or exactly the view model's size when it has one), given the window's frame, mute state, the
// not-working hint and the error views. Follows the view model; tells the window of turns through
// deviceOrientationChanged. Main thread only.
class DeviceWindowView : public QWidget {
  Q_OBJECT
 public:
  using ViewModel = DeviceWindowViewModel;

  // `viewModel` and `services` must outlive the view (the window owns all three).
  DeviceWindowView(ExternalDeviceRef device, DeviceModel model, ViewModel& viewModel,
                   const DeviceWindowServices& services, QWidget* parent = nullptr);

  const ExternalDeviceRef& externalDevice() const { return device_; }
  const DeviceModel& deviceModel() const { return model_; }
  ViewModel& viewModel() const { return viewModel_; }
  const DeviceWindowServices& services() const { return services_; }
  ExternalDeviceView* externalDeviceView() const { return liveView_; }

  // The opacity of the camera-permission error's help link: 0 hidden, 1 shown. View state: it
  // lasts while this view does, across error views.
  double showHelpButton() const { return showHelpButton_; }
  // Sets it; `animated` fades the link to it.
  void setShowHelpButton(double opacity, bool animated);

  // The "Changing rimlo" and "Showing rimlo" lines' four values: the frame's model and finish, the
  // device's model and finish, each "-" when absent.
  std::array<std::string, 4> rimloLogValues(const std::optional<DeviceRimlo>& rimlo) const;

 signals:
  // The live picture turned, as the live view reported it.
  void deviceOrientationChanged(rimlo::DeviceOrientation orientation, std::optional<double> durationSeconds);
  void showHelpButtonChanged(double opacity, bool animated);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeLiveView();

  const Logger logger_ = Logger::app("DeviceWindow");
  const ExternalDeviceRef device_;
  const DeviceModel model_;
  ViewModel& viewModel_;
  const DeviceWindowServices& services_;
  ExternalDeviceView* liveView_;
  double showHelpButton_ = 0;
  bool hasAppeared_ = false;
};

}  // namespace rimlo
