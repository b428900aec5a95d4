/*
 * Draws and animates the small parts that onboarding steps are built from. Opacity changes go
 * through one graphics effect per widget and at most one named animation, so a new call first
 * removes the animation still running. The completion mark works in a similar way: its wedge holds
 * the current angle, a sweep changes it over time, and each change asks for a repaint. The spinner
 * steps on a timer that runs while it is shown. The header keeps its wallpaper already scaled, and
 * the hand picture is put together from symbols that each get their shadow first.
 */
#include "Rimlo/onboarding/steps/StepWidgets.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "Rimlo/onboarding/steps/OnboardingSpring.h"
#include "Rimlo/onboarding/steps/OnboardingWallpaper.h"
#include "VidlaneRimlo/liveview/StatusSymbols.h"

namespace rimlo {

namespace {

// Returns the widget's opacity effect, installing a fully opaque one on first use. A widget holds
// a single graphics effect, so setGraphicsEffect() deletes an effect of another kind that was
// there before.
QGraphicsOpacityEffect* opacityEffect(QWidget* widget) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(1.0);
    widget->setGraphicsEffect(effect);
  }
  return effect;
}

// `image` with a drop shadow of black at 0.33 opacity, blurred by `radius` and moved by `offset`,
// on a canvas grown by `margin` on every side.
QImage withShadow(const QImage& image, double radius, QPointF offset, int margin) {
  QImage padded(image.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
  padded.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the image is read for the pixmap.
    QPainter painter(&padded);
    painter.drawImage(QPoint(margin, margin), image);
  }
  QGraphicsScene scene;
  // The scene owns the item and the item owns its effect, so all of them go when the function
  // returns.
  auto* item = scene.addPixmap(QPixmap::fromImage(padded));
  auto* shadow = new QGraphicsDropShadowEffect;
  // An alpha of 84 out of 255 is the 0.33 opacity.
  shadow->setColor(QColor(0, 0, 0, 84));
  // Qt's blur radius spreads about twice as far as the radius of a platform shadow.
  shadow->setBlurRadius(2 * radius);
  shadow->setOffset(offset);
  item->setGraphicsEffect(shadow);
  QImage result(padded.size(), QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Source and target are the same rectangle, so the scene is drawn one to one and the margin
  // stays around the image.
  scene.render(&painter, QRectF(QPointF(0, 0), result.size()), QRectF(QPointF(0, 0), result.size()));
  return result;
}

QImage symbol(std::string_view name, int pixels) {
  return StatusSymbols::icon(name, pixels).toImage();
}

}  // namespace

// Sets the opacity at once. A running animation has to go first, or its next tick would overwrite
// the value.
void setOpacity(QWidget* widget, double opacity) {
  auto* effect = opacityEffect(widget);
  if (auto* running = widget->findChild<QPropertyAnimation*>("opacity", Qt::FindDirectChildrenOnly)) {
    running->stop();
    // The animation was started with DeleteWhenStopped, so stop() only queues its deletion.
    // Deleting it here takes it out of the widget's children at once, and Qt drops the queued
    // deletion with it.
    delete running;
  }
  effect->setOpacity(opacity);
}

// Only reads: asking for the opacity does not install an effect.
double opacityOf(const QWidget* widget) {
  const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
  return effect != nullptr ? effect->opacity() : 1.0;
}

void animateOpacity(QWidget* widget, double target) {
  auto* effect = opacityEffect(widget);
  if (auto* running = widget->findChild<QPropertyAnimation*>("opacity", Qt::FindDirectChildrenOnly)) {
    running->stop();
    delete running;
  }
  // Checked after the old animation is gone, so a call for the present value also halts a fade
  // that was heading elsewhere.
  if (effect->opacity() == target) return;
  auto* animation = new QPropertyAnimation(effect, "opacity", widget);
  // The name is how the next setOpacity() or animateOpacity() finds this animation.
  animation->setObjectName("opacity");
  animation->setDuration(static_cast<int>(kOnboardingSpringDuration.count()));
  animation->setEasingCurve(onboardingSpring());
  // Starts from the opacity reached so far, so an interrupted fade turns without a jump: stopped
  // at 0.4 on its way to 1, a call for 0 runs from 0.4 to 0.
  animation->setStartValue(effect->opacity());
  animation->setEndValue(target);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

CompletionMark::CompletionMark(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
  // Repaints come from the wedge's own signal, which is why setMask() and sweepTo() do not call
  // update().
  connect(&wedge_, &PieSegment::changed, this, qOverload<>(&QWidget::update));
}

QSize CompletionMark::sizeHint() const {
  return {kSymbolPixels, kSymbolPixels};
}

void CompletionMark::setMask(double degrees) {
  // A sweep still running would replace the new angle at its next tick. The guarded pointer is
  // null once a finished sweep has deleted itself.
  if (sweep_) sweep_->stop();
  wedge_.setAnimatableData(degrees);
}

void CompletionMark::sweepTo(double degrees) {
  if (sweep_) sweep_->stop();
  auto* animation = new QPropertyAnimation(&wedge_, "animatableData", this);
  animation->setDuration(static_cast<int>(kOnboardingSpringDuration.count()));
  animation->setEasingCurve(onboardingSpring());
  // Begins at the angle drawn now, so a sweep that replaces another carries on from where that one
  // stood.
  animation->setStartValue(mask());
  animation->setEndValue(degrees);
  sweep_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void CompletionMark::paintEvent(QPaintEvent*) {
  if (mask() == 0) return;
  const QImage mark = symbol("checkmark.circle", kSymbolPixels);
  if (mark.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The wedge's radius is half its square's width: a square a little larger than the symbol, so
  // that the whole ring lies inside a full turn.
  const double side = kSymbolPixels * 1.25;
  const QPointF centre(width() / 2.0, height() / 2.0);
  // The transform applies from the last call to the first: centre the square on the origin, turn
  // it, then move it to the widget's centre. With a side of 40, the rightmost point (40, 20) goes
  // to (20, 0), then (0, -20), then (16, -4), straight above the centre (16, 16).
  QTransform turn;
  turn.translate(centre.x(), centre.y());
  turn.rotate(-90);
  turn.translate(-side / 2, -side / 2);
  QPainterPath clip = wedge_.path(QRectF(0, 0, side, side));
  clip.closeSubpath();
  painter.setClipPath(turn.map(clip));
  painter.drawImage(QPointF(centre.x() - kSymbolPixels / 2.0, centre.y() - kSymbolPixels / 2.0), mark);
}

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  // Twelve steps of 80 ms make one turn in 960 ms.
  turn_.setInterval(80);
  connect(&turn_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const QColor ink = palette().color(QPalette::WindowText);
  // Alphas run from 0.15 to 0.90. Adding 12 keeps the remainder from going negative when spoke is
  // below step_: spoke 2 with step_ at 3 gives 11, an alpha of 0.90.
  for (int spoke = 0; spoke < 12; ++spoke) {
    QColor shade = ink;
    // The spoke at step_ is darkest; the ones behind it fade.
    shade.setAlphaF(0.15 + 0.75 * static_cast<double>((spoke - step_ + 12) % 12) / 11.0);
    // Saving and restoring keeps the rotations from adding up. Each spoke turns 30 degrees from
    // the top and runs from 4.5 to 8.1 pixels off the centre.
    painter.save();
    painter.rotate(spoke * 30.0);
    painter.setPen(QPen(shade, 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, -kPixels * 0.25), QPointF(0, -kPixels * 0.45));
    painter.restore();
  }
}

void ProgressSpinner::showEvent(QShowEvent*) {
  turn_.start();
}

void ProgressSpinner::hideEvent(QHideEvent*) {
  turn_.stop();
}

QPushButton* makeLinkButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // The button can be reached with Tab, but a click does not move the focus to it.
  button->setFocusPolicy(Qt::TabFocus);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
  button->setPalette(palette);
  button->setStyleSheet("QPushButton { border: none; padding: 2px 4px; background: transparent; }");
  return button;
}

StepHeader::StepHeader(QWidget* parent) : QWidget(parent) {}

void StepHeader::setPicture(QImage picture) {
  picture_ = std::move(picture);
  update();
}

// Scales the wallpaper once per size, so that painting only has to copy it. For a 400 by 100 band,
// a 200 by 100 picture becomes 400 by 200, and painting cuts 50 off the top and the bottom.
void StepHeader::resizeEvent(QResizeEvent*) {
  const QImage natural = ImageResources::image(onboardingWallpaper());
  if (natural.isNull() || width() <= 0 || height() <= 0) {
    // Drops the old scaled copy, so a band without a size or a wallpaper does not keep drawing it.
    wallpaper_ = QImage();
    return;
  }
  wallpaper_ = natural.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

void StepHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(rect());
  if (!wallpaper_.isNull()) {
    painter.drawImage(QPointF((width() - wallpaper_.width()) / 2.0, (height() - wallpaper_.height()) / 2.0),
                      wallpaper_);
  }
  if (!picture_.isNull()) {
    painter.drawImage(QPointF((width() - picture_.width()) / 2.0, (height() - picture_.height()) / 2.0), picture_);
  }
}

QImage handPicture(HandBadge badge) {
  constexpr int kHand = 133;
  constexpr int kBadge = 62;
  constexpr int kBadgeOffset = 51;
  constexpr int kMargin = 8;
  const QImage hand = withShadow(symbol("hand.raised.app.fill", kHand), 4, {0, 2}, kMargin);

  QImage badgeFace(kBadge, kBadge, QImage::Format_ARGB32_Premultiplied);
  badgeFace.fill(Qt::transparent);
  {
    QPainter painter(&badgeFace);
    if (badge == HandBadge::camera) {
      painter.drawImage(QPoint(0, 0), symbol("video.square.fill", kBadge));
    } else {
      painter.drawImage(QPoint(0, 0), symbol("square.fill", kBadge));
      // The connector is 46 pixels wide, which leaves the same 8 on each side of the 62-pixel
      // square.
      painter.drawImage(QPoint(8, 8), symbol("usb", kBadge - 16));
    }
  }
  const QImage badgeWithShadow = withShadow(badgeFace, 2, {0, 1}, kMargin);

  // A canvas around the hand's centre that holds the badge as well.
  const int half = kBadgeOffset + kBadge / 2 + kMargin;
  // Half is 51 + 31 + 8 = 90, so the canvas is 180 square. The badge with its margins is 78 wide
  // around 141 and ends exactly at the edge, while the hand with its margins takes 149.
  QImage picture(2 * half, 2 * half, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  const QPointF centre(half, half);
  painter.drawImage(centre - QPointF(hand.width() / 2.0, hand.height() / 2.0), hand);
  painter.drawImage(centre + QPointF(kBadgeOffset, kBadgeOffset) -
                        QPointF(badgeWithShadow.width() / 2.0, badgeWithShadow.height() / 2.0),
                    badgeWithShadow);
  return picture;
}

}  // namespace rimlo
