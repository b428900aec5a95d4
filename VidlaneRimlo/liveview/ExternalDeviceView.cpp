#include "VidlaneRimlo/liveview/ExternalDeviceView.h"

#include <QMetaMethod>

#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVariantAnimation>
#include <array>
#include <cmath>
#include <numbers>

#include "VidlaneRimlo/capture/ExternalDeviceCaptureError.h"
#include "foundation/signals/ObserveOnMain.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kFramedCornerFactor = 0.7;
constexpr double kFramedBackingOutset = 2;

double deviceAngle(CaptureDeviceOrientation orientation) {
  switch (orientation) {
    case CaptureDeviceOrientation::portrait:
      return 0;
    case CaptureDeviceOrientation::portraitUpsideDown:
      return kPi;
    case CaptureDeviceOrientation::landscapeRight:
      return -kPi / 2;
    case CaptureDeviceOrientation::landscapeLeft:
      return kPi / 2;
  }
  return 0;
}

bool isTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExternalDeviceCaptureError& capture) {
    return capture.errorCase() == ExternalDeviceCaptureError::Case::connectTimedOut;
  } catch (...) {
    return false;
  }
}

QRectF centred(QSizeF box, QSizeF size) {
  return QRectF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2, size.width(), size.height());
}

// `size` points centred in `box` points, in whole device pixels: a picture of exactly that size
// blitted there needs no resampling.
QRect centredPixels(QSizeF box, QSizeF size, qreal ratio) {
  const QSize pixels = (size * ratio).toSize();
  return QRect(static_cast<int>(std::lround((box.width() * ratio - pixels.width()) / 2)),
               static_cast<int>(std::lround((box.height() * ratio - pixels.height()) / 2)), pixels.width(),
               pixels.height());
}

// The number of clockwise quarter turns `radians` is, when it is one (within rounding).
std::optional<int> quarterTurns(double radians) {
  const double quarters = radians / (kPi / 2);
  const double whole = std::round(quarters);
  if (std::abs(quarters - whole) > 1e-9) return std::nullopt;
  return ((static_cast<int>(whole) % 4) + 4) % 4;
}

// Draws what of `image` (device pixels, already turned, its top-left at `pixels`) falls in `dirty`
// (points), untransformed, except for `skipped` (in the image's pixels), a part that would show
// nothing: fully transparent, or covered by what is painted over it. Qt clips a blit to the paint
// region only after reading the rows outside it; the parts are cut to it here first.
void blit(QPainter& painter, QPoint pixels, const QImage& image, qreal ratio, const QRect& dirty, QRect skipped = {}) {
  painter.resetTransform();
  const QRect wanted =
      QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio).toAlignedRect().translated(-pixels);
  const QRect whole = image.rect();
  skipped &= whole;
  // Above, below, left of and right of the skipped part; the whole image when none is skipped.
  const std::array<QRect, 4> parts = {
      skipped.isEmpty() ? whole : QRect(whole.left(), whole.top(), whole.width(), skipped.top()),
      skipped.isEmpty() ? QRect()
                        : QRect(whole.left(), skipped.bottom() + 1, whole.width(), whole.bottom() - skipped.bottom()),
      QRect(whole.left(), skipped.top(), skipped.left(), skipped.height()),
      QRect(skipped.right() + 1, skipped.top(), whole.right() - skipped.right(), skipped.height()),
  };
  for (const QRect& part : parts) {
    const QRect drawn = part & wanted;
    if (drawn.isEmpty()) continue;
    painter.drawImage(QRectF(QPointF(pixels + drawn.topLeft()) / ratio, QSizeF(drawn.size()) / ratio), image, drawn);
  }
}

// The largest band of whole rows of `area` in which `image` is fully transparent: the part of a
// frame's opening that blitting it can skip. Empty when there is none.
QRect transparentBand(const QImage& image, QRect area) {
  area &= image.rect();
  QRect best, run;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const bool clear =
        std::all_of(row + area.left(), row + area.right() + 1, [](QRgb pixel) { return qAlpha(pixel) == 0; });
    if (!clear) {
      run = QRect();
      continue;
    }
    run = run.isEmpty() ? QRect(area.left(), y, area.width(), 1) : run.adjusted(0, 0, 0, 1);
    if (run.height() > best.height()) best = run;
  }
  return best;
}

// The executor the view's pictures are converted on: the device's own pool. A record without a
// capture setup never delivers frames; the main queue will do for the few a test feeds it.
Executor& conversionPool(const ExternalDevice& device) {
  if (const auto& setup = device.captureSetup()) return setup->context.pool;
  return MainQueue::main();
}

// CSS-like ease-out: starts fast, settles softly.
QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}
}  // namespace

// A layer that paints with one function of its owner and lets the pointer through.
class ExternalDeviceView::PaintedLayer : public QWidget {
 public:
  PaintedLayer(QWidget* parent, std::function<void(QPainter&, const QRect&)> paint)
      : QWidget(parent), paint_(std::move(paint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // No render hints here: with smooth transforms on, Qt resamples even an untransformed blit
    // (on its thread pool). The turning paths set what they need.
    QPainter painter(this);
    paint_(painter, event->rect());
  }

 private:
  std::function<void(QPainter&, const QRect&)> paint_;
};

ExternalDeviceView::ExternalDeviceView(ExternalDeviceRef device, DeviceModel model, std::optional<DeviceRimlo> rimlo,
                                       float volume, bool isMuted, Content content, QWidget* parent)
    : QWidget(parent),
      device_(std::move(device)),
      model_(std::move(model)),
      rimlo_(std::move(rimlo)),
      content_(std::move(content)),
      volume_(volume),
      isMuted_(isMuted),
      lastAvailability_(device_->availability()) {
  // The frame reads and deciphers its picture from the pack; once is enough for this view.
  if (rimlo_) rimloImage_ = rimlo_->image();

  backingLayer_ =
      new PaintedLayer(this, [this](QPainter& painter, const QRect& dirty) { paintBacking(painter, dirty); });
  captureView_ = new ExternalDeviceCaptureView(conversionPool(*device_), this);
  frameLayer_ = new PaintedLayer(this, [this](QPainter& painter, const QRect& dirty) { paintFrame(painter, dirty); });
  statusOverlay_ = new ExternalDeviceStatusOverlay(model_, content_.notWorkingHint, content_.errorViewContent, this);

  // QObject::connect: the view's own connect() connects the capture.
  QObject::connect(captureView_, &ExternalDeviceCaptureView::videoDimensionsChanged, this,
                   &ExternalDeviceView::videoDimensionsChanged);
  QObject::connect(captureView_, &ExternalDeviceCaptureView::sampleTimingChanged, this,
                   [this](CaptureSampleTiming timing) {
                     sampleTiming_ = timing;
                     refreshStatus();
                   });
  QObject::connect(captureView_, &ExternalDeviceCaptureView::orientationChanged, this,
                   [this](const CaptureOrientation& orientation) {
                     orientation_ = orientation;
                     updateRotation(orientation);
                   });

  rotationAnimation_ = new QVariantAnimation(this);
  rotationAnimation_->setStartValue(0.0);
  rotationAnimation_->setEndValue(1.0);
  rotationAnimation_->setDuration(static_cast<int>(kRotationSeconds * 1000));
  rotationAnimation_->setEasingCurve(easeOut());

  availabilitySubscription_ = observeOnMain(device_->availabilityPublisher(), this,
                                            [this](const DeviceAvailability& value) { availabilityChanged(value); });
  relayout();
  statusOverlay_->showStatus(captureStatus_);
}

ExternalDeviceView::~ExternalDeviceView() {
  availabilitySubscription_.reset();
  rotationAnimation_->stop();
}

double ExternalDeviceView::screenCornerRadius(const DeviceModel& model, QSizeF displayed) {
  const double nativeWidth = model.screenPixelSize().width;
  if (nativeWidth <= 0) return 0;
  return model.screenCornerRadius() * std::min(displayed.width(), displayed.height()) / nativeWidth;
}

// --- Appearance

void ExternalDeviceView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the dock is the same appearance; only a show of ours is a new one.
  if (!event->spontaneous()) appear();
}

void ExternalDeviceView::appear() {
  hasAppeared_ = true;
  attachCapture();
  refreshStatus();
  // Screens held in landscape start laid out that way, before their first frame.
  if (model_.isNaturallyLandscape()) {
    const auto pixels = model_.screenPixelSize();
    videoSize_ = QSizeF(pixels.height, pixels.width);
    rotationAnimation_->stop();
    setRotations(videoRotation_, -kPi / 2);
    relayout();
    tellOrientationChange(DeviceOrientation::landscape, std::nullopt);
  }
  connect();
  hookUpSound();
}

void ExternalDeviceView::attachCapture() {
  try {
    captureView_->setCapture(device_->capture());
  } catch (...) {
    latestError_ = ExternalDeviceViewError::from(std::current_exception());
    refreshStatus();
  }
}

void ExternalDeviceView::hookUpSound() {
  try {
    audioRenderer_ = device_->audioRenderer();
    audioRenderer_->setVolume(volume_);
    audioRenderer_->setMuted(isMuted_);
  } catch (...) {
    latestError_ = ExternalDeviceViewError::from(std::current_exception());
    refreshStatus();
  }
}

void ExternalDeviceView::setVolume(float volume) {
  volume_ = volume;
  if (!hasAppeared_) return;
  try {
    audioRenderer_ = device_->audioRenderer();
    audioRenderer_->setVolume(volume);
  } catch (...) {
    latestError_ = ExternalDeviceViewError::from(std::current_exception());
    refreshStatus();
  }
}

void ExternalDeviceView::setMuted(bool isMuted) {
  isMuted_ = isMuted;
  if (!hasAppeared_) return;
  try {
    audioRenderer_ = device_->audioRenderer();
    audioRenderer_->setMuted(isMuted);
  } catch (...) {
    latestError_ = ExternalDeviceViewError::from(std::current_exception());
    refreshStatus();
  }
}

void ExternalDeviceView::setDeviceRimlo(std::optional<DeviceRimlo> rimlo) {
  if (rimlo == rimlo_) return;
  rimlo_ = std::move(rimlo);
  rimloImage_.reset();
  if (rimlo_) rimloImage_ = rimlo_->image();
  rimloHalvings_.clear();
  scaledRimloImage_ = QImage();
  relayout();
}

void ExternalDeviceView::availabilityChanged(DeviceAvailability availability) {
  if (availability == std::exchange(lastAvailability_, availability)) return;
  refreshStatus();
  if (availability == DeviceAvailability::available && hasAppeared_) connect();
}

// --- Connection

// One connect(): at most two attempts. It holds the device and the capture it works on,
// and the view only weakly, so it runs to its end also when the view goes away meanwhile.
class ExternalDeviceView::ConnectOperation : public std::enable_shared_from_this<ConnectOperation> {
 public:
  ConnectOperation(ExternalDeviceView& view) : view_(&view), device_(view.device_), logger_(view.logger_) {}

  Future<void> future() const { return done_.future(); }

  void attempt(int number) {
    std::shared_ptr<ExternalDeviceCapture> capture;
    try {
      capture = device_->capture();
    } catch (...) {
      failed(number, std::current_exception());
      return;
    }
    capture_ = capture;
    if (view_) view_->captureView_->setCapture(capture);
    capture->reconnect().then(MainQueue::main(), [self = shared_from_this(), number](const Future<void>& result) {
      if (result.hasError()) {
        self->failed(number, result.error());
      } else {
        self->finish(std::nullopt);
      }
    });
  }

 private:
  void failed(int number, std::exception_ptr error) {
    ExternalDeviceViewError viewError = ExternalDeviceViewError::from(error);
    if (number == 1) {
      if (viewError.kind == ExternalDeviceViewError::Kind::cameraPermission) {
        logger_.error("No camera permissions, switching to error state.");
        finish(std::move(viewError));
        return;
      }
      if (isTimeout(error)) {
        // The sample timing moves on to the waiting and "No signal" contents by itself.
        logger_.error("Connect timed out. Not updating error object, UI already has support for timeouts.");
        finish(std::nullopt);
        return;
      }
      logger_.error("First reconnect to %{public}s failed, trying again. Error: %{public}s", device_->id(),
                    viewError.debugDescription);
      attempt(2);
      return;
    }
    logger_.error("Second reconnect to %{public}s failed: %{public}s", device_->id(), viewError.debugDescription);
    finish(std::move(viewError));
  }

  void finish(std::optional<ExternalDeviceViewError> error) {
    capture_.reset();
    if (view_) view_->connectFinished(std::move(error));
    done_.setValue();
  }

  QPointer<ExternalDeviceView> view_;
  const ExternalDeviceRef device_;
  const Logger logger_;
  std::shared_ptr<ExternalDeviceCapture> capture_;  // held while the operation runs
  Promise<void> done_;
};

Future<void> ExternalDeviceView::connect() {
  if (isConnecting_) return makeReadyFuture();
  isConnecting_ = true;
  latestError_.reset();
  refreshStatus();
  auto operation = std::make_shared<ConnectOperation>(*this);
  operation->attempt(1);
  return operation->future();
}

void ExternalDeviceView::connectFinished(std::optional<ExternalDeviceViewError> error) {
  isConnecting_ = false;
  if (error) latestError_ = std::move(error);
  refreshStatus();
}

// --- Status

void ExternalDeviceView::refreshStatus() {
  if (hasAppeared_) captureStatus_ = currentCaptureStatus(device_->availability(), sampleTiming_, model_);
  if (latestError_) {
    statusOverlay_->showError(*latestError_);
    showsAvailableContent_ = false;
  } else {
    statusOverlay_->showStatus(captureStatus_);
    const bool showsAvailable = captureStatus_ == ExternalDeviceCaptureStatus::available;
    if (showsAvailable && !showsAvailableContent_) emit frameBecameVisible();
    showsAvailableContent_ = showsAvailable;
  }
  captureView_->setFrosted(captureStatus_ != ExternalDeviceCaptureStatus::available || latestError_.has_value());
}

// --- Rotation

void ExternalDeviceView::tellOrientationChange(DeviceOrientation orientation, std::optional<double> durationSeconds) {
  // Without a receiver the default of the environment speaks up.
  if (isSignalConnected(QMetaMethod::fromSignal(&ExternalDeviceView::deviceOrientationChanged))) {
    emit deviceOrientationChanged(orientation, durationSeconds);
  } else {
    defaultDeviceOrientationChange()(orientation, durationSeconds);
  }
}

void ExternalDeviceView::setRotations(double videoRotation, double deviceRotation) {
  videoRotation_ = videoRotation;
  deviceRotation_ = deviceRotation;
  relayout();
}

void ExternalDeviceView::updateRotation(const CaptureOrientation& orientation) {
  const double angle = deviceAngle(orientation.deviceOrientation);
  const DeviceOrientation shown = orientation.dimensions.width > orientation.dimensions.height
                                      ? DeviceOrientation::landscape
                                      : DeviceOrientation::portrait;
  rotationAnimation_->stop();
  QObject::disconnect(rotationAnimation_, &QVariantAnimation::valueChanged, this, nullptr);
  videoSize_ = QSizeF(orientation.dimensions.width, orientation.dimensions.height);
  if (orientation.lastRotationDirection == CaptureRotationDirection::instant) {
    setRotations(0, angle);
    tellOrientationChange(shown, std::nullopt);
    return;
  }
  // The picture takes its new size at once, turned back a quarter so it still stands as the device
  // stood; then it turns into place while the backing and the frame turn to the device's angle.
  const double startVideo =
      orientation.lastRotationDirection == CaptureRotationDirection::clockwise ? -kPi / 2 : kPi / 2;
  const double startDevice = deviceRotation_;
  setRotations(startVideo, startDevice);
  QObject::connect(rotationAnimation_, &QVariantAnimation::valueChanged, this,
                   [this, startVideo, startDevice, angle](const QVariant& value) {
                     const double progress = value.toDouble();
                     setRotations(startVideo * (1 - progress), startDevice + (angle - startDevice) * progress);
                   });
  rotationAnimation_->start();
  tellOrientationChange(shown, kRotationSeconds);
}

// --- Layout and painting

void ExternalDeviceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

QRectF ExternalDeviceView::screenRect() const {
  const bool portrait = videoSize_.height() >= videoSize_.width();
  return centred(QSizeF(size()), portrait ? sizes_.captureSize : sizes_.landscapeCaptureSize);
}

void ExternalDeviceView::relayout() {
  const auto pixels = model_.screenPixelSize();
  std::optional<QSizeF> naturalRimlo;
  if (rimloImage_ && !rimloImage_->isNull()) naturalRimlo = rimloImage_->deviceIndependentSize();
  const bool portrait = videoSize_.height() >= videoSize_.width();
  sizes_ = layoutRimlo(QSizeF(pixels.width, pixels.height), naturalRimlo, portrait, QSizeF(size())).sizes;
  const QSizeF screen = portrait ? sizes_.captureSize : sizes_.landscapeCaptureSize;
  const double factor = sizes_.hasRimlo ? kFramedCornerFactor : 1.0;

  const QRect whole(QPoint(0, 0), size());
  backingLayer_->setGeometry(whole);
  captureView_->setGeometry(whole);
  frameLayer_->setGeometry(whole);
  statusOverlay_->setGeometry(centred(QSizeF(size()), screen).toAlignedRect());
  captureView_->setPicturePlacement(screen, videoRotation_, screenCornerRadius(screen) * factor);
  // The frame's opening is exactly the screen with the screen's own (rounder) corners: it hides
  // the picture's corners, which can then stay square while the picture stands upright.
  const bool frameShown = sizes_.hasRimlo && rimloImage_ && !rimloImage_->isNull();
  captureView_->setCorners(frameShown ? ExternalDeviceCaptureView::Corners::coveredByHost
                                      : ExternalDeviceCaptureView::Corners::rounded);
  backingLayer_->update();
  frameLayer_->update();
}

QPainterPath ExternalDeviceView::backingPath(QSizeF scale) const {
  const double factor = sizes_.hasRimlo ? kFramedCornerFactor : 1.0;
  const double radius = screenCornerRadius(sizes_.captureSize) * factor;
  const double outset = sizes_.hasRimlo ? kFramedBackingOutset : 0;
  const QSizeF screen = sizes_.captureSize;
  QPainterPath path;
  path.addRoundedRect(
      QRectF(0, 0, (screen.width() + 2 * outset) * scale.width(), (screen.height() + 2 * outset) * scale.height()),
      radius * scale.width(), radius * scale.height());
  return path;
}

void ExternalDeviceView::paintBacking(QPainter& painter, const QRect& dirty) {
  const double outset = sizes_.hasRimlo ? kFramedBackingOutset : 0;
  const QSizeF backing = sizes_.captureSize + QSizeF(2 * outset, 2 * outset);
  if (backing.isEmpty()) return;
  const qreal ratio = backingLayer_->devicePixelRatioF();
  if (const auto quarters = quarterTurns(deviceRotation_)) {
    // The live picture repaints every frame and the backing under it with it: drawn once per size
    // and quarter turn, then only blitted.
    const QSizeF turned = *quarters % 2 ? backing.transposed() : backing;
    const QRect pixels = centredPixels(QSizeF(size()), turned, ratio);
    if (backingImage_.size() != pixels.size() || backingQuarters_ != *quarters) {
      backingImage_ = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
      backingImage_.fill(Qt::transparent);
      QPainter image(&backingImage_);
      image.setRenderHint(QPainter::Antialiasing);
      const QSize upright = *quarters % 2 ? pixels.size().transposed() : pixels.size();
      image.translate(pixels.width() / 2.0, pixels.height() / 2.0);
      image.rotate(90.0 * *quarters);
      image.translate(-upright.width() / 2.0, -upright.height() / 2.0);
      image.fillPath(backingPath(QSizeF(upright.width() / backing.width(), upright.height() / backing.height())),
                     Qt::black);
      backingQuarters_ = *quarters;
    }
    // Under an opaque live picture the backing shows only around it.
    blit(painter, pixels.topLeft(), backingImage_, ratio, dirty,
         captureView_->opaquePicturePixelRect().translated(-pixels.topLeft()));
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(deviceRotation_ * 180 / kPi);
  painter.translate(-backing.width() / 2, -backing.height() / 2);
  painter.fillPath(backingPath(QSizeF(1, 1)), Qt::black);
}

void ExternalDeviceView::paintFrame(QPainter& painter, const QRect& dirty) {
  if (!rimloImage_ || rimloImage_->isNull() || !sizes_.hasRimlo) return;
  const QSizeF frame = sizes_.rimloSize;
  const qreal ratio = frameLayer_->devicePixelRatioF();
  const QSize pixels = (frame * ratio).toSize();
  if (pixels.isEmpty()) return;
  // The live picture under it repaints every frame; scaling the large picture each time would
  // cost more than the picture itself.
  if (scaledRimloImage_.size() != pixels) {
    scaledRimloImage_ = rimloSourceFor(pixels)
                            .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    turnedRimloImage_ = QImage();
  }
  const auto quarters = quarterTurns(deviceRotation_);
  if (quarters) {
    const QSizeF turned = *quarters % 2 ? frame.transposed() : frame;
    const QPoint topLeft = centredPixels(QSizeF(size()), turned, ratio).topLeft();
    if (turnedRimloImage_.isNull() || turnedRimloQuarters_ != *quarters) {
      turnedRimloImage_ = scaledRimloImage_.transformed(QTransform().rotate(90.0 * *quarters));
      turnedRimloQuarters_ = *quarters;
      // The opening, in the frame's pixels, less a margin for its antialiased edge.
      const QSizeF screen = *quarters % 2 ? sizes_.captureSize.transposed() : sizes_.captureSize;
      const QRect opening = centredPixels(QSizeF(size()), screen, ratio).translated(-topLeft).adjusted(2, 0, -2, 0);
      turnedRimloOpening_ = transparentBand(turnedRimloImage_, opening);
    }
    // Over the live picture the frame is clear: repainting it with every frame would blend nothing.
    blit(painter, topLeft, turnedRimloImage_, ratio, dirty, turnedRimloOpening_);
  }
  if (!quarters || content_.rimloOverlay) {
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(deviceRotation_ * 180 / kPi);
  }
  const QRectF target(-frame.width() / 2, -frame.height() / 2, frame.width(), frame.height());
  // Turning (a quarter turn takes a quarter of a second): resampled.
  if (!quarters) painter.drawImage(target, scaledRimloImage_);
  if (content_.rimloOverlay) {
    const QSizeF natural = rimloImage_->deviceIndependentSize();
    painter.translate(target.topLeft());
    painter.scale(frame.width() / natural.width(), frame.height() / natural.height());
    content_.rimloOverlay(painter, *rimlo_, deviceRotation_);
  }
}

const QImage& ExternalDeviceView::rimloSourceFor(QSize pixels) {
  if (rimloHalvings_.empty()) {
    rimloHalvings_.push_back(rimloImage_->convertToFormat(QImage::Format_ARGB32_Premultiplied));
    while (rimloHalvings_.back().width() >= 256 && rimloHalvings_.back().height() >= 256) {
      const QImage& last = rimloHalvings_.back();
      rimloHalvings_.push_back(last.scaled(last.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
  }
  // Twice the painted size at least, so the last step still averages enough pixels.
  const QImage* source = &rimloHalvings_.front();
  for (const QImage& halving : rimloHalvings_) {
    if (halving.width() < 2 * pixels.width() || halving.height() < 2 * pixels.height()) break;
    source = &halving;
  }
  return *source;
}

}  // namespace rimlo
