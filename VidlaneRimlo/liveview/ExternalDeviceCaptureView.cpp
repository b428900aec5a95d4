#include "VidlaneRimlo/liveview/ExternalDeviceCaptureView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

#include "foundation/threading/MainQueue.h"

namespace rimlo {

namespace {
bool isLandscapeShape(const VideoDimensions& dimensions) {
  return dimensions.height < dimensions.width;
}
}  // namespace

// The part the capture holds (weakly): collects events under its lock and wakes the view once.
class ExternalDeviceCaptureView::Tap final : public ExternalDeviceCaptureDelegate,
                                             public std::enable_shared_from_this<Tap> {
 public:
  // Main thread only; cleared by the view's destructor before the view is gone.
  ExternalDeviceCaptureView* view = nullptr;

  void didOutputVideoSampleBuffer(const SampleBufferRef& sample) override {
    const auto& format = sample->formatDescription();
    if (!format) return;  // nothing to draw and nothing changes
    const std::size_t slot = isLandscapeShape({format->width, format->height}) ? 1 : 0;
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      ++received_;
      if (waitingFrame_[slot]) {
        // The view has not taken the older frame yet: it will never be shown.
        std::get<FrameEvent>(events_[*waitingFrame_[slot]]).sample = nullptr;
        ++dropped_;
      }
      waitingFrame_[slot] = events_.size();
      events_.push_back(FrameEvent{sample});
      post = markWaiting();
    }
    if (post) postWakeUp();
  }
  void didOutputAudioSampleBuffer(const SampleBufferRef&) override {}
  void didChangeOrientation(const CaptureOrientation& orientation) override { push(orientation); }
  void didChangeSampleTiming(const CaptureSampleTimingChange& change) override { push(change); }

  Statistics counters() const {
    std::lock_guard lock(mutex_);
    Statistics statistics;
    statistics.framesReceived = received_;
    statistics.framesDropped = dropped_;
    statistics.wakeUpsPosted = wakeUps_;
    return statistics;
  }

 private:
  void push(Event event) {
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      post = markWaiting();
    }
    if (post) postWakeUp();
  }
  // With mutex_ held: whether this event is the one that must post the wake-up.
  bool markWaiting() {
    if (wakeUpPosted_) return false;
    wakeUpPosted_ = true;
    ++wakeUps_;
    return true;
  }
  void postWakeUp() {
    // Only a weak reference: the view (and with it this tap) may be gone when the wake-up runs.
    MainQueue::main().post([weakTap = weak_from_this()] {
      if (auto tap = weakTap.lock()) tap->wakeUp();
    });
  }
  void wakeUp() {
    std::vector<Event> events;
    {
      std::lock_guard lock(mutex_);
      events.swap(events_);
      waitingFrame_ = {};
      wakeUpPosted_ = false;
    }
    if (view) view->apply(std::move(events));
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;                               // guarded by mutex_, arrival order
  std::array<std::optional<std::size_t>, 2> waitingFrame_;  // guarded by mutex_: index in events_ per slot
  bool wakeUpPosted_ = false;                               // guarded by mutex_
  std::uint64_t received_ = 0;                              // guarded by mutex_
  std::uint64_t dropped_ = 0;                               // guarded by mutex_
  std::uint64_t wakeUps_ = 0;                               // guarded by mutex_
};

ExternalDeviceCaptureView::ExternalDeviceCaptureView(Executor& pool, QWidget* parent)
    : QWidget(parent),
      tap_(std::make_shared<Tap>()),
      worker_(pool, [this](LivePictureWorker::Picture picture) { takePicture(std::move(picture)); }) {
  tap_->view = this;
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

ExternalDeviceCaptureView::~ExternalDeviceCaptureView() {
  // First uninstall (waits for calls in flight on the capture's threads), then cut the tap loose:
  // a wake-up already queued still holds only a weak reference and finds no view.
  subscription_.reset();
  tap_->view = nullptr;
}

void ExternalDeviceCaptureView::setCapture(std::shared_ptr<ExternalDeviceCapture> capture) {
  if (!capture) {
    subscription_.reset();
    return;
  }
  if (subscription_.capture() == capture) return;
  // The new tap first, then the old one goes; the replay of the new capture arrives in order.
  auto subscription = capture->addTap(tap_);
  subscription_ = std::move(subscription);
}

void ExternalDeviceCaptureView::setPicturePlacement(QSizeF pictureSize, double rotationRadians, double cornerRadius) {
  if (pictureSize == pictureSize_ && rotationRadians == rotationRadians_ && cornerRadius == cornerRadius_) return;
  pictureSize_ = pictureSize;
  rotationRadians_ = rotationRadians;
  cornerRadius_ = cornerRadius;
  update();
}

void ExternalDeviceCaptureView::setCorners(Corners corners) {
  if (corners == corners_) return;
  corners_ = corners;
  update();
}

void ExternalDeviceCaptureView::setFrosted(bool frosted) {
  if (frosted == frosted_) return;
  frosted_ = frosted;
  update();
}

SampleBufferRef ExternalDeviceCaptureView::layerContents(Layer layer) const {
  if (layer == Layer::none) return nullptr;
  return layers_[layer == Layer::portrait ? 0 : 1];
}

std::shared_ptr<ExternalDeviceCaptureDelegate> ExternalDeviceCaptureView::tap() const {
  return tap_;
}

ExternalDeviceCaptureView::Statistics ExternalDeviceCaptureView::statistics() const {
  Statistics statistics = tap_->counters();
  statistics.framesPainted = framesPainted_;
  statistics.paintConversions = paintConverter_.conversionCount();
  statistics.conversions = worker_.counters().converted + statistics.paintConversions;
  statistics.picturesDiscarded = picturesDiscarded_;
  return statistics;
}

void ExternalDeviceCaptureView::apply(std::vector<Event> events) {
  for (auto& event : events) {
    if (auto* frame = std::get_if<FrameEvent>(&event)) {
      if (frame->sample) applyFrame(frame->sample);
    } else if (auto* orientation = std::get_if<CaptureOrientation>(&event)) {
      applyOrientation(*orientation);
    } else {
      applySampleTiming(std::get<CaptureSampleTimingChange>(event));
    }
  }
}

void ExternalDeviceCaptureView::applyFrame(const SampleBufferRef& sample) {
  const auto& format = *sample->formatDescription();
  const VideoDimensions dimensions{format.width, format.height};
  const VideoDimensions previous = std::exchange(currentDimensions_, dimensions);
  if (dimensions != previous) {
    emit videoDimensionsChanged(dimensions.width == 0 ? std::nullopt : std::optional(dimensions));
  }
  const Layer layer = isLandscapeShape(dimensions) ? Layer::landscape : Layer::portrait;
  // A sample without a picture empties its slot.
  setLayerContents(layer, sample->hasImageBuffer() ? sample : nullptr);
  // Before any orientation the first frame decides; afterwards only orientation changes do.
  if (shownLayer_ == Layer::none) shownLayer_ = layer;
  // The worker's picture brings the repaint; repainting now would only show the previous one again.
  if (layer == shownLayer_ && !requestConversion()) update(pictureBounds());
}

void ExternalDeviceCaptureView::applyOrientation(const CaptureOrientation& orientation) {
  const Layer layer = isLandscapeShape(orientation.dimensions) ? Layer::landscape : Layer::portrait;
  if (layer != shownLayer_) {
    shownLayer_ = layer;
    update();
  }
  if (lastOrientation_ != orientation) {
    lastOrientation_ = orientation;
    emit orientationChanged(orientation);
  }
}

void ExternalDeviceCaptureView::applySampleTiming(const CaptureSampleTimingChange& change) {
  // While the capture waits for its first sample no old picture may stay visible.
  if (change.sampleTiming == CaptureSampleTiming::beforeSamples) {
    setLayerContents(Layer::portrait, nullptr);
    setLayerContents(Layer::landscape, nullptr);
    // Pictures of frames before this point, still on their way, must not show either.
    picture_ = Shown{};
    picture_.generation = generation_;
    update();
  }
  if (lastSampleTiming_ != change.sampleTiming) {
    lastSampleTiming_ = change.sampleTiming;
    emit sampleTimingChanged(change.sampleTiming);
  }
}

void ExternalDeviceCaptureView::setLayerContents(Layer layer, SampleBufferRef sample) {
  layers_[layer == Layer::portrait ? 0 : 1] = std::move(sample);
}

QSizeF ExternalDeviceCaptureView::pictureBox() const {
  return pictureSize_.isEmpty() ? QSizeF(size()) : pictureSize_;
}

QRect ExternalDeviceCaptureView::picturePixelRect() const {
  const qreal ratio = devicePixelRatioF();
  const QSizeF box = pictureBox() * ratio;
  QSize pixels(static_cast<int>(std::lround(box.width())), static_cast<int>(std::lround(box.height())));
  // swscale's vector code needs an even width: an odd one takes it three to four times as long.
  // A picture one pixel wider (half a pixel each side, under the edge of the frame) is cheaper.
  if (pixels.width() % 2 != 0) pixels.rwidth() += 1;
  // Centred on whole device pixels: an image blitted there needs no resampling.
  const QPoint topLeft(static_cast<int>(std::lround((width() * ratio - pixels.width()) / 2)),
                       static_cast<int>(std::lround((height() * ratio - pixels.height()) / 2)));
  return QRect(topLeft, pixels);
}

QRect ExternalDeviceCaptureView::opaquePicturePixelRect() const {
  // What paintEvent() will draw as it is: a frame that still needs converting might convert to
  // nothing, and a turned or rounded picture leaves pixels uncovered.
  const SampleBufferRef shown = layerContents(shownLayer_);
  if (!isVisible() || rotationRadians_ != 0 || !shown || !standsInFor(shown) || picture_.image.isNull() ||
      picture_.image.hasAlphaChannel()) {
    return {};
  }
  return picturePixelRect();
}

QRect ExternalDeviceCaptureView::pictureBounds() const {
  const QSizeF box = pictureBox();
  QTransform transform;
  transform.translate(width() / 2.0, height() / 2.0);
  transform.rotate(rotationRadians_ * 180.0 / std::numbers::pi);
  const QRectF picture(-box.width() / 2, -box.height() / 2, box.width(), box.height());
  // Only what the picture covers repaints, not the frame and backing around it.
  return transform.mapRect(picture).toAlignedRect().adjusted(-1, -1, 1, 1) & rect();
}

double ExternalDeviceCaptureView::wantedCornerRadius() const {
  if (corners_ == Corners::coveredByHost && rotationRadians_ == 0) return 0;
  return cornerRadius_ * devicePixelRatioF();
}

bool ExternalDeviceCaptureView::fits(const Shown& shown) const {
  return shown.sample && shown.layer == shownLayer_ && shown.pixels == picturePixelRect().size() &&
         shown.cornerRadius == wantedCornerRadius();
}

bool ExternalDeviceCaptureView::standsInFor(const SampleBufferRef& sample) const {
  // An older frame's picture stands in while the worker converts the newest one; a frame that
  // converted to nothing stands in for nothing but itself.
  if (!fits(picture_)) return false;
  return picture_.sample == sample || (requested_.lock() == sample && !picture_.image.isNull());
}

bool ExternalDeviceCaptureView::isShowing() const {
  return isVisible() && !window()->isMinimized();
}

bool ExternalDeviceCaptureView::requestConversion() {
  const SampleBufferRef sample = layerContents(shownLayer_);
  if (!sample || !isShowing()) return false;
  const QSize pixels = picturePixelRect().size();
  if (pixels.isEmpty()) return false;
  requested_ = sample;
  worker_.request({sample, pixels, wantedCornerRadius(), static_cast<int>(shownLayer_), ++generation_});
  return true;
}

void ExternalDeviceCaptureView::takePicture(LivePictureWorker::Picture picture) {
  Shown shown{std::move(picture.image), std::move(picture.request.sample), static_cast<Layer>(picture.request.slot),
              picture.request.pixels,   picture.request.cornerRadius,      picture.request.generation};
  // Converted after the view was hidden, for another size, slot or corner, or older than what the
  // view shows (or cleared) now: dropped.
  if (!isShowing() || !fits(shown) || shown.generation <= picture_.generation) {
    ++picturesDiscarded_;
    return;
  }
  picture_ = std::move(shown);
  update(pictureBounds());
}

void ExternalDeviceCaptureView::convertForPaint(const SampleBufferRef& sample) {
  Shown shown{QImage(), sample, shownLayer_, picturePixelRect().size(), wantedCornerRadius(), ++generation_};
  // A frame with nothing to convert (no width or height, no picture) shows nothing: the previous
  // picture must not stand in for it.
  if (auto mapped = sample->mapVideo()) {
    shown.image = paintConverter_.convert(*mapped, shown.pixels, shown.cornerRadius);
  }
  picture_ = std::move(shown);
}

const QImage& ExternalDeviceCaptureView::frostImage(QSize pixels, double cornerRadius) {
  if (frost_.size() != pixels || frostRadius_ != cornerRadius) {
    frost_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frost_.fill(Qt::transparent);
    QPainter painter(&frost_);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels)), cornerRadius, cornerRadius);
    painter.fillPath(path, QColor(28, 28, 30, 190));
    frostRadius_ = cornerRadius;
  }
  return frost_;
}

void ExternalDeviceCaptureView::paintEvent(QPaintEvent*) {
  const QRect pixelRect = picturePixelRect();
  if (pixelRect.isEmpty()) return;
  const SampleBufferRef shown = layerContents(shownLayer_);
  if (shown && !standsInFor(shown)) convertForPaint(shown);
  const qreal ratio = devicePixelRatioF();
  const bool drawsPicture = shown && !picture_.image.isNull();
  if (!drawsPicture && !frosted_) return;

  QPainter painter(this);
  const bool upright = rotationRadians_ == 0;
  QRectF target;
  if (upright) {
    target = QRectF(QPointF(pixelRect.topLeft()) / ratio, QSizeF(pixelRect.size()) / ratio);
  } else {
    // Turning (a quarter turn takes a quarter of a second): resampled, the corners in the alpha.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(rotationRadians_ * 180.0 / std::numbers::pi);
    const QSizeF box = pictureBox();
    target = QRectF(-box.width() / 2, -box.height() / 2, box.width(), box.height());
  }
  if (drawsPicture) {
    painter.drawImage(target, picture_.image);
    if (picture_.sample != lastPaintedSample_) {
      lastPaintedSample_ = picture_.sample;
      ++framesPainted_;
      emit framePainted(picture_.sample);
    }
  }
  if (frosted_) painter.drawImage(target, frostImage(pixelRect.size(), cornerRadius_ * ratio));
}

}  // namespace rimlo
