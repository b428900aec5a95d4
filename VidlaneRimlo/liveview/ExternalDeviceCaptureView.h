#pragma once
#include <QSizeF>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "VidlaneRimlo/capture/ExternalDeviceCapture.h"
#include "VidlaneRimlo/liveview/LivePictureConverter.h"
#include "VidlaneRimlo/liveview/LivePictureWorker.h"

namespace rimlo {

// Shows a device's capture live: a tap on its ExternalDeviceCapture that keeps the latest frame of
// each shape (taller than wide, wider than tall) and paints the one the capture's last orientation
// chose, converted to the size it is painted at. Signals the frame size, the orientation and the
// sample timing, each only when it changes. Main thread only, except the tap, which the capture
// calls on its own threads.
//
// Delivery: the tap stores each event and posts one wake-up to the main queue only when nothing was
// waiting; the wake-up applies everything waiting, in arrival order, keeping only the newest frame
// of each shape. A painter slower than the source drops frames instead of queueing them.
//
// Conversion: while the view is visible, each new frame of the shown slot goes to the view's
// LivePictureWorker, which converts it on the pool to the painted size (corners rounded in) and
// hands the picture back; a paint only blits the newest picture. A picture that no longer fits
// (converted for another size, slot or corner, or after the view was hidden) is dropped. Only when
// nothing fits at all (the first frame, a new size, a turn of the device) does a paint convert the
// shown frame itself, so the picture is never drawn stretched or missing.
class ExternalDeviceCaptureView : public QWidget {
  Q_OBJECT
 public:
  // Which of the two frame slots is shown.
  enum class Layer { none, portrait, landscape };
  // Whether the picture's own corners are rounded while it stands upright, or left square because
  // the host draws over them (a frame picture whose opening is rounder than the picture's corners).
  // A turning picture always has its corners rounded.
  enum class Corners { rounded, coveredByHost };

  // Counters of the delivery path, for tests and benchmarks.
  struct Statistics {
    std::uint64_t framesReceived = 0;     // video samples the tap was given
    std::uint64_t framesDropped = 0;      // replaced in their slot before the view took them
    std::uint64_t framesPainted = 0;      // paints that showed a new frame
    std::uint64_t conversions = 0;        // pictures converted from NV12, by the worker and by paints
    std::uint64_t paintConversions = 0;   // of them, converted by a paint because nothing fitted
    std::uint64_t picturesDiscarded = 0;  // converted by the worker but no longer fitting the view
    std::uint64_t wakeUpsPosted = 0;
  };

  // Conversions run on `pool`, which must outlive the view's last conversion task.
  explicit ExternalDeviceCaptureView(Executor& pool, QWidget* parent = nullptr);
  // Removes the tap; work the tap already posted finds the view gone and does nothing.
  ~ExternalDeviceCaptureView() override;

  // Shows `capture` (none removes the tap and keeps the last picture). The same capture again
  // changes nothing; another one moves the tap, after which the old capture no longer calls it.
  void setCapture(std::shared_ptr<ExternalDeviceCapture> capture);
  const std::shared_ptr<ExternalDeviceCapture>& capture() const { return subscription_.capture(); }

  // Where the picture goes inside the view: a box of `pictureSize` points, centred, turned by
  // `rotationRadians` (clockwise positive) about its centre, with corners of `cornerRadius` points.
  // An empty size fills the view.
  void setPicturePlacement(QSizeF pictureSize, double rotationRadians, double cornerRadius);
  void setCorners(Corners corners);
  // Covers the picture with a dark frost (the picture shows through it).
  void setFrosted(bool frosted);
  bool isFrosted() const { return frosted_; }

  Layer shownLayer() const { return shownLayer_; }
  // The last frame put into a slot, or null.
  SampleBufferRef layerContents(Layer layer) const;
  VideoDimensions currentDimensions() const { return currentDimensions_; }
  Statistics statistics() const;
  // The pixel size of the picture the view paints now (empty before the first).
  QSize convertedPictureSize() const { return picture_.image.size(); }
  // The picture the view paints now (null before the first, or when the frame has none).
  const QImage& convertedPicture() const { return picture_.image; }
  // Where the upright picture is painted, in device pixels of this view: whole pixels, centred on
  // the picture's box, its width rounded up to an even number.
  QRect picturePixelRect() const;
  // The device pixels of this view that its next paint covers with an opaque picture: the upright
  // picture of the shown frame, already converted and square-cornered. Empty when it will not.
  QRect opaquePicturePixelRect() const;
  // The tap this view installs on its capture; tests feed it events directly.
  std::shared_ptr<ExternalDeviceCaptureDelegate> tap() const;
 signals:
  // What the tap handed over; each on the main thread, only on a change.
  // The captured frame size in pixels; none for a frame without width.
  void videoDimensionsChanged(std::optional<rimlo::VideoDimensions> dimensions);
  void sampleTimingChanged(rimlo::CaptureSampleTiming timing);
  void orientationChanged(const rimlo::CaptureOrientation& orientation);
  // At the end of every paint that showed a new frame, with that frame (benchmarks).
  void framePainted(const rimlo::SampleBufferRef& frame);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class Tap;
  friend class Tap;
  struct FrameEvent {
    SampleBufferRef sample;
  };
  using Event = std::variant<FrameEvent, CaptureOrientation, CaptureSampleTimingChange>;

  // A converted picture and what it was converted for.
  struct Shown {
    QImage image;
    SampleBufferRef sample;
    Layer layer = Layer::none;
    QSize pixels;
    double cornerRadius = 0;
    std::uint64_t generation = 0;
  };

  // The wake-up: applies what the tap collected. Main thread.
  void apply(std::vector<Event> events);
  void applyFrame(const SampleBufferRef& sample);
  void applyOrientation(const CaptureOrientation& orientation);
  void applySampleTiming(const CaptureSampleTimingChange& change);
  void setLayerContents(Layer layer, SampleBufferRef sample);
  QRect pictureBounds() const;
  QSizeF pictureBox() const;
  // The corner radius, in pixels, the shown picture needs now.
  double wantedCornerRadius() const;
  bool fits(const Shown& shown) const;
  bool standsInFor(const SampleBufferRef& sample) const;
  bool isShowing() const;
  // Hands the shown slot's frame to the worker; false when there is none or the view is not showing.
  bool requestConversion();
  void takePicture(LivePictureWorker::Picture picture);
  void convertForPaint(const SampleBufferRef& sample);
  const QImage& frostImage(QSize pixels, double cornerRadius);

  std::shared_ptr<Tap> tap_;
  ExternalDeviceCapture::TapSubscription subscription_;

  // Main thread only.
  std::array<SampleBufferRef, 2> layers_;  // portrait, landscape
  Layer shownLayer_ = Layer::none;
  VideoDimensions currentDimensions_;
  std::optional<CaptureOrientation> lastOrientation_;
  std::optional<CaptureSampleTiming> lastSampleTiming_;
  QSizeF pictureSize_;
  double rotationRadians_ = 0;
  double cornerRadius_ = 0;
  Corners corners_ = Corners::rounded;
  bool frosted_ = false;
  Shown picture_;                 // what paints blit
  std::uint64_t generation_ = 0;  // of the last picture asked for or converted
  // The last frame handed to the worker; weakly, so that no capture buffer is held for it alone.
  std::weak_ptr<const SampleBuffer> requested_;
  LivePictureConverter paintConverter_;  // for paints that find nothing fitting
  QImage frost_;                         // the frost over the picture, made once per size
  double frostRadius_ = -1;
  SampleBufferRef lastPaintedSample_;
  std::uint64_t framesPainted_ = 0;
  std::uint64_t picturesDiscarded_ = 0;
  // Declared last: destroyed first, so no picture is delivered to a view being torn down.
  LivePictureWorker worker_;
};

}  // namespace rimlo
