#include "Rimlo/liveview/WaitingForDeviceWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>

namespace rimlo {

QString deviceStatusLine(const ExternalDevice& device) {
  std::optional<DeviceFamily> family;
  if (const auto model = device.model()) {
    family = model->family();
  } else if (device.missingModelLooksLikeAppleTV() == true) {
    family = DeviceFamily::appleTV;
  }
  const auto availability = device.availability();
  QString line = QString::fromStdString(device.localizedName()) + ": " +
                 QString::fromUtf8(statusText(availability).data(), static_cast<int>(statusText(availability).size()));
  const std::string advice = hint(availability, family);
  if (!advice.empty()) line += " (" + QString::fromStdString(advice) + ")";
  return line;
}

WaitingForDeviceWindow::WaitingForDeviceWindow() {
  setWindowTitle(QStringLiteral("Rimlo"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* title = new QLabel(QStringLiteral("Waiting for a device"), this);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setBold(true);
  title->setFont(font);
  layout->addWidget(title);
  auto* advice = new QLabel(
      QStringLiteral("Connect an iPhone, iPad or iPod touch with a cable, unlock it and tap 'Trust'."), this);
  advice->setWordWrap(true);
  layout->addWidget(advice);
  devices_ = new QLabel(this);
  devices_->setWordWrap(true);
  devices_->setTextFormat(Qt::PlainText);
  layout->addWidget(devices_);
  layout->addStretch();
  resize(420, 200);
}

void WaitingForDeviceWindow::showDevices(const std::vector<ExternalDeviceRef>& devices) {
  QStringList lines;
  for (const auto& device : devices) lines << deviceStatusLine(*device);
  devices_->setText(lines.join('\n'));
  devices_->setVisible(!lines.isEmpty());
}

QString WaitingForDeviceWindow::listedText() const {
  return devices_->text();
}

void WaitingForDeviceWindow::closeEvent(QCloseEvent* event) {
  // Closing it ends the onboarding it shows, never the program: the status item stays.
  QWidget::closeEvent(event);
}

}  // namespace rimlo
