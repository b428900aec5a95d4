#pragma once
#include <QObject>
#include <QSizeF>
#include <memory>
#include <optional>

#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "foundation/diagnostics/DiagnosticEvent.h"

namespace rimlo {

class Span;

// What a device window shares with its content (and later its toolbar panel): the frame drawn, the
// mute state, the size given to the live view, the captured frame size, and the crash-report
// transaction "Mirror started" that measures the time to the first visible picture. Each setter
// announces a change only when the value changed. Main thread only.
class DeviceWindowViewModel : public QObject {
  Q_OBJECT
 public:
  DeviceWindowViewModel() = default;
  // Finishes a transaction still open as cancelled.
  ~DeviceWindowViewModel() override;

  const std::optional<DeviceRimlo>& deviceRimlo() const { return deviceRimlo_; }
  void setDeviceRimlo(std::optional<DeviceRimlo> rimlo);
  bool isMuted() const { return isMuted_; }
  void setMuted(bool muted);
  // Exactly the live view's size when present; none lets it fill the window.
  const std::optional<QSizeF>& size() const { return size_; }
  void setSize(std::optional<QSizeF> size);
  const std::optional<VideoDimensions>& videoDimensions() const { return videoDimensions_; }
  void setVideoDimensions(std::optional<VideoDimensions> dimensions);

  const std::shared_ptr<Span>& diagnosticsTransaction() const { return transaction_; }
  void setDiagnosticsTransaction(std::shared_ptr<Span> transaction) { transaction_ = std::move(transaction); }
  // Finishes the transaction with `status` and forgets it: later calls find nothing to finish.
  void finishTransaction(SpanStatus status);

 signals:
  void deviceRimloChanged(const std::optional<rimlo::DeviceRimlo>& rimlo);
  void mutedChanged(bool muted);
  void sizeChanged(const std::optional<QSizeF>& size);
  void videoDimensionsChanged(const std::optional<rimlo::VideoDimensions>& dimensions);

 private:
  std::optional<DeviceRimlo> deviceRimlo_;
  bool isMuted_ = false;
  std::optional<QSizeF> size_;
  std::optional<VideoDimensions> videoDimensions_;
  std::shared_ptr<Span> transaction_;
};

}  // namespace rimlo
