#include "Rimlo/windows/DeviceWindowViewModel.h"

#include "foundation/diagnostics/DiagnosticsClient.h"

namespace rimlo {

DeviceWindowViewModel::~DeviceWindowViewModel() {
  finishTransaction(SpanStatus::cancelled);
}

void DeviceWindowViewModel::setDeviceRimlo(std::optional<DeviceRimlo> rimlo) {
  if (rimlo == deviceRimlo_) return;
  deviceRimlo_ = std::move(rimlo);
  emit deviceRimloChanged(deviceRimlo_);
}

void DeviceWindowViewModel::setMuted(bool muted) {
  if (muted == isMuted_) return;
  isMuted_ = muted;
  emit mutedChanged(muted);
}

void DeviceWindowViewModel::setSize(std::optional<QSizeF> size) {
  if (size == size_) return;
  size_ = size;
  emit sizeChanged(size_);
}

void DeviceWindowViewModel::setVideoDimensions(std::optional<VideoDimensions> dimensions) {
  if (dimensions == videoDimensions_) return;
  videoDimensions_ = dimensions;
  emit videoDimensionsChanged(videoDimensions_);
}

void DeviceWindowViewModel::finishTransaction(SpanStatus status) {
  if (auto transaction = std::exchange(transaction_, nullptr)) transaction->finish(status);
}

}  // namespace rimlo
