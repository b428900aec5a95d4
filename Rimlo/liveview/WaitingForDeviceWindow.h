#pragma once
#include <QLabel>
#include <QWidget>
#include <vector>

#include "VidlaneRimlo/discovery/ExternalDevice.h"

namespace rimlo {

// The window shown while no device can be mirrored: what to do, and every known device with its
// status and hint. Closing it ends the onboarding it shows. Main thread only.
class WaitingForDeviceWindow : public QWidget {
 public:
  WaitingForDeviceWindow();
  // Lists `devices` with their availability.
  void showDevices(const std::vector<ExternalDeviceRef>& devices);
  QString listedText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* devices_ = nullptr;
};

// The line a device is listed with: "Kim's iPhone: Unavailable (Tap 'Trust' on iPhone)".
QString deviceStatusLine(const ExternalDevice& device);

}  // namespace rimlo
