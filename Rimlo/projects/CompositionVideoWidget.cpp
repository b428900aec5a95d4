/*
 * Shows a player's frames and keeps the controls in step with it. Frames go from the handler into
 * a shared slot, then through one queued call to takeLatest(), which copies the picture, refreshes
 * the controls and repaints. The controls act on the player directly and read its state back
 * through updateControls(). That method also runs the end-of-playback check, so each refresh
 * either pauses a finished player, sets the timer for the expected end or stops it.
 */
#include "Rimlo/projects/CompositionVideoWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/threading/MainQueue.h"

namespace rimlo {

namespace {

constexpr int kControlsHeight = 32;
// The slider counts thousandths of the duration, so its range stays the same for every item.
constexpr int kSliderSteps = 1000;

// Rounds down and treats negative times as zero: 75.9 gives 1:15. Minutes do not roll over into
// hours, so 3700 gives 61:40.
QString clockText(double seconds) {
  const int whole = static_cast<int>(std::floor(std::max(0.0, seconds)));
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

CompositionVideoWidget::CompositionVideoWidget(QWidget* parent) : QWidget(parent) {
  // Queued frame calls reach the widget through this pointer, which the destructor clears.
  slot_->widget = this;
  setMinimumSize(320, 240);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addStretch(1);
  auto* controls = new QHBoxLayout;
  controls->setContentsMargins(8, 0, 8, 4);
  playButton_ = new QToolButton(this);
  playButton_->setText(tr("Play"));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, kSliderSteps);
  times_ = new QLabel(this);
  controls->addWidget(playButton_);
  controls->addWidget(slider_, 1);
  controls->addWidget(times_);
  column->addLayout(controls);

  connect(playButton_, &QToolButton::clicked, this, [this] {
    if (player_ == nullptr) return;
    if (player_->rate() != 0.0) {
      player_->pause();
    } else {
      // Played to the end: from the start again.
      const auto item = player_->currentItem();
      if (item && player_->currentTime() >= item->duration())
        player_->seek(MediaTime::zero(), MediaTime::zero(), MediaTime::zero());
      player_->play();
    }
    updateControls();
  });
  endCheck_.setSingleShot(true);
  // When the timer fires, the refresh either pauses at the end or, if playback has fallen behind,
  // sets the timer again.
  connect(&endCheck_, &QTimer::timeout, this, [this] { updateControls(); });
  connect(slider_, &QSlider::sliderPressed, this, [this] { sliderHeld_ = true; });
  connect(slider_, &QSlider::sliderReleased, this, [this] { sliderHeld_ = false; });
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    // Only a slider held by the user seeks; other value changes are ignored. At 250 of 1000 in a
    // 20-second item, the seek goes to 5 seconds.
    if (player_ == nullptr || !slider_->isSliderDown()) return;
    const auto item = player_->currentItem();
    if (!item) return;
    const double seconds = item->duration().seconds() * value / kSliderSteps;
    player_->seek(MediaTime::fromSeconds(seconds, 600), MediaTime::zero(), MediaTime::zero());
  });
  updateControls();
}

CompositionVideoWidget::~CompositionVideoWidget() {
  // The slot can outlive the widget in a handler or a queued call, which then finds null and does
  // nothing.
  slot_->widget = nullptr;
}

void CompositionVideoWidget::setPlayer(CompositionPlayer* player) {
  player_ = player;
  updateControls();
}

std::function<void(const CompositionPlayer::PresentedFrame&)> CompositionVideoWidget::frameHandler() {
  // Captures the shared slot and not the widget, so the function stays valid after the widget is
  // destroyed.
  return [slot = slot_](const CompositionPlayer::PresentedFrame& frame) {
    {
      std::lock_guard lock(slot->mutex);
      // A frame not yet taken is replaced, so a busy main thread skips frames and no backlog
      // builds up.
      slot->latest = frame;
      if (slot->posted) return;
      slot->posted = true;
    }
    MainQueue::main().post([slot] {
      // Read without the lock because the pointer is set, cleared and used on the main thread
      // alone.
      if (slot->widget != nullptr) slot->widget->takeLatest();
    });
  };
}

void CompositionVideoWidget::takeLatest() {
  std::optional<CompositionPlayer::PresentedFrame> frame;
  {
    std::lock_guard lock(slot_->mutex);
    // The frame is taken and the flag cleared under one lock, so a frame that arrives afterwards
    // posts a new call and cannot be left waiting in the slot.
    frame.swap(slot_->latest);
    slot_->posted = false;
  }
  if (!frame) return;
  // The pool's buffer goes back at once: the widget keeps a copy of its own.
  frame_ = frame->picture ? frame->picture->copy() : QImage();
  frameTime_ = frame->time;
  updateControls();
  update();
  // Emitted last, so listeners already see the new picture and its time.
  emit frameShown();
}

void CompositionVideoWidget::setOverlay(std::optional<QImage> image) {
  overlay_ = std::move(image);
  update();
}

void CompositionVideoWidget::followPlayback() {
  const auto item = player_ != nullptr ? player_->currentItem() : nullptr;
  const double rate = player_ != nullptr ? player_->rate() : 0.0;
  if (!item || rate <= 0.0) {
    endCheck_.stop();
    return;
  }
  const MediaTime duration = item->duration();
  const MediaTime now = player_->currentTime();
  if (now >= duration) {
    player_->pause();
    endCheck_.stop();
    return;
  }
  // Looked at again when the end is due (after the last frame no frame comes to tell).
  const double remainingSeconds = (duration - now).seconds() / rate;
  // Rounding up and adding 1 ms makes the check land after the end, not just before it. With 3
  // seconds left at rate 2, it waits 1501 ms.
  endCheck_.start(static_cast<int>(std::ceil(remainingSeconds * 1000.0)) + 1);
}

void CompositionVideoWidget::updateControls() {
  // Comes first because it may pause the player, and the button's text below depends on the rate.
  followPlayback();
  const bool playing = player_ != nullptr && player_->rate() != 0.0;
  playButton_->setText(playing ? tr("Pause") : tr("Play"));
  playButton_->setEnabled(player_ != nullptr);
  const auto item = player_ != nullptr ? player_->currentItem() : nullptr;
  const double duration = item ? item->duration().seconds() : 0.0;
  // The slider stays put while the user holds it, and a zero duration would mean dividing by zero.
  if (!sliderHeld_ && duration > 0) {
    // Keeps this move from coming back through valueChanged.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(static_cast<int>(std::lround(frameTime_.seconds() / duration * kSliderSteps)));
  }
  times_->setText(clockText(frameTime_.seconds()) + QStringLiteral(" / ") + clockText(duration));
}

QRect CompositionVideoWidget::videoRect() const {
  // Leaves the bottom 32 pixels to the controls. A lower widget gets an empty video area, not a
  // negative height.
  return QRect(0, 0, width(), std::max(0, height() - kControlsHeight));
}

void CompositionVideoWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window shown again by the window system (restored, reparented) is not a new appearance.
  if (!event->spontaneous()) emit appeared();
}

void CompositionVideoWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = videoRect();
  painter.fillRect(area, Qt::black);
  // Scales up or down to touch the area's nearer sides: a 1920 by 1080 frame in a 400 by 300 area
  // becomes 400 by 225, with black above and below.
  auto fitted = [&](const QImage& image) {
    QSize size = image.size();
    size.scale(area.size(), Qt::KeepAspectRatio);
    return QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
  };
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!frame_.isNull()) painter.drawImage(fitted(frame_), frame_);
  if (overlay_ && !overlay_->isNull()) painter.drawImage(fitted(*overlay_), *overlay_);
}

}  // namespace rimlo
