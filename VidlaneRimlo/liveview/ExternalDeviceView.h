#pragma once
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "VidlaneRimlo/frames/RimloLayoutReader.h"
#include "VidlaneRimlo/liveview/DeviceOrientation.h"
#include "VidlaneRimlo/liveview/ExternalDeviceCaptureStatus.h"
#include "VidlaneRimlo/liveview/ExternalDeviceCaptureView.h"
#include "VidlaneRimlo/liveview/ExternalDeviceStatusOverlay.h"
#include "VidlaneRimlo/liveview/ExternalDeviceViewError.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Subscription.h"
#include "foundation/threading/Future.h"

class QPainter;
class QPainterPath;
class QVariantAnimation;

namespace rimlo {

// One external device's live screen inside the picture of its frame: four layers, back to front,
// a black backing in the shape of the screen, the live picture (rounded like the screen, frosted
// while it is not current), the frame picture with the host's overlay drawn on it, and the status
// layer. Connects the device's shared capture when it is shown and whenever the device becomes
// available again, plays the device's sound, and turns the picture with a quarter-turn animation
// when the device is turned. Main thread only.
class ExternalDeviceView : public QWidget {
  Q_OBJECT
 public:
  // What the host adds; every member may be empty.
  struct Content {
    // Drawn over the frame picture, in the picture's own point coordinates, with the frame's angle.
    std::function<void(QPainter&, const DeviceRimlo&, double angleRadians)> rimloOverlay;
    ExternalDeviceStatusOverlay::HintFactory notWorkingHint;
    ExternalDeviceStatusOverlay::ErrorViewFactory errorViewContent;
  };

  // The duration of the turn when the device is rotated.
  static constexpr double kRotationSeconds = 0.25;

  // Makes the view; it creates no capture and starts no connection until it is shown.
  ExternalDeviceView(ExternalDeviceRef device, DeviceModel model, std::optional<DeviceRimlo> rimlo, float volume,
                     bool isMuted, Content content = {}, QWidget* parent = nullptr);
  ~ExternalDeviceView() override;

  // The sound's volume (0...1) and mute flag, applied to the device's renderer at once.
  void setVolume(float volume);
  void setMuted(bool isMuted);
  // Shows `rimlo` (none: the bare screen) from now on: its picture is decoded once, here, and the
  // layers laid out again. The same frame again does nothing.
  void setDeviceRimlo(std::optional<DeviceRimlo> rimlo);
  const std::optional<DeviceRimlo>& deviceRimlo() const { return rimlo_; }

  // Connects the device's shared capture: at most one at a time (a call meanwhile is dropped), one
  // immediate retry after a failure other than refused access or a time-out. The future completes
  // when this connect is over; it never fails (failures are shown through latestError()).
  Future<void> connect();

  // --- State
  const std::shared_ptr<ExternalDevice>& externalDevice() const { return device_; }
  const DeviceModel& deviceModel() const { return model_; }
  ExternalDeviceCaptureStatus captureStatus() const { return captureStatus_; }
  const std::optional<ExternalDeviceViewError>& latestError() const { return latestError_; }
  CaptureSampleTiming sampleTiming() const { return sampleTiming_; }
  const std::optional<CaptureOrientation>& orientation() const { return orientation_; }
  QSizeF videoSize() const { return videoSize_; }
  double videoRotation() const { return videoRotation_; }
  double deviceRotation() const { return deviceRotation_; }
  bool isConnecting() const { return isConnecting_; }
  const std::shared_ptr<AudioRenderer>& audioRenderer() const { return audioRenderer_; }
  const RimloLayoutSizes& layoutSizes() const { return sizes_; }
  // The screen area (the live picture's box) in this view's coordinates, unrotated.
  QRectF screenRect() const;
  ExternalDeviceCaptureView* captureView() const { return captureView_; }
  ExternalDeviceStatusOverlay* statusOverlay() const { return statusOverlay_; }
  // The running or last turn; tests drive its time.
  QVariantAnimation* rotationAnimation() const { return rotationAnimation_; }

  // The model's screen corner radius in points for a screen shown at `displayed` points; the same
  // in portrait and landscape.
  static double screenCornerRadius(const DeviceModel& model, QSizeF displayed);
  double screenCornerRadius(QSizeF displayed) const { return screenCornerRadius(model_, displayed); }

 signals:
  // The shown orientation changed, with the duration in seconds of the turn that just began (none
  // for an instant change). Without a receiver, the default warning line is printed instead.
  void deviceOrientationChanged(rimlo::DeviceOrientation orientation, std::optional<double> durationSeconds);
  // The captured frame size in pixels, whenever it changes.
  void videoDimensionsChanged(std::optional<rimlo::VideoDimensions> dimensions);
  // Each time the live picture comes on screen (the status becomes available); repeats.
  void frameBecameVisible();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class PaintedLayer;
  class ConnectOperation;

  void appear();
  void attachCapture();
  void hookUpSound();
  void connectFinished(std::optional<ExternalDeviceViewError> error);
  void availabilityChanged(DeviceAvailability availability);
  void updateRotation(const CaptureOrientation& orientation);
  void setRotations(double videoRotation, double deviceRotation);
  void refreshStatus();
  void relayout();
  QPainterPath backingPath(QSizeF scale) const;
  // Each paints what of its layer falls in `dirty` (points), the region being repainted.
  void paintBacking(QPainter& painter, const QRect& dirty);
  void paintFrame(QPainter& painter, const QRect& dirty);
  const QImage& rimloSourceFor(QSize pixels);
  void tellOrientationChange(DeviceOrientation orientation, std::optional<double> durationSeconds);

  const Logger logger_ = Logger::kit("ExternalDeviceView");
  const std::shared_ptr<ExternalDevice> device_;
  const DeviceModel model_;
  std::optional<DeviceRimlo> rimlo_;
  // The frame picture, decoded once; none when there is no frame or it cannot be read.
  std::optional<QImage> rimloImage_;
  // The frame picture halved again and again (made on first use), so that a new painted size is
  // scaled from the smallest one still at least that large rather than from the full picture.
  std::vector<QImage> rimloHalvings_;
  // The frame picture scaled to the size it is painted at, redrawn only when that size changes,
  // and that picture turned by the frame's quarter turns.
  QImage scaledRimloImage_;
  QImage turnedRimloImage_;
  int turnedRimloQuarters_ = 0;
  QRect turnedRimloOpening_;  // the clear band of its opening, which blits skip
  // The backing drawn at its painted size and quarter turn.
  QImage backingImage_;
  int backingQuarters_ = 0;
  Content content_;
  float volume_;
  bool isMuted_;

  CaptureSampleTiming sampleTiming_ = CaptureSampleTiming::beforeSamples;
  std::optional<CaptureOrientation> orientation_;
  ExternalDeviceCaptureStatus captureStatus_ = ExternalDeviceCaptureStatus::connecting;
  std::optional<ExternalDeviceViewError> latestError_;
  QSizeF videoSize_{0, 0};
  double videoRotation_ = 0;
  double deviceRotation_ = 0;
  bool isConnecting_ = false;
  DeviceAvailability lastAvailability_;  // the record republishes equal values; only changes count
  bool hasAppeared_ = false;
  bool showsAvailableContent_ = false;
  std::shared_ptr<AudioRenderer> audioRenderer_;
  RimloLayoutSizes sizes_;

  PaintedLayer* backingLayer_;
  ExternalDeviceCaptureView* captureView_;
  PaintedLayer* frameLayer_;
  ExternalDeviceStatusOverlay* statusOverlay_;
  QVariantAnimation* rotationAnimation_ = nullptr;
  Subscription availabilitySubscription_;
};

}  // namespace rimlo
