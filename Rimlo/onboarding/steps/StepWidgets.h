#pragma once
#include <QImage>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <string_view>

#include "Rimlo/interface/PieSegment.h"

namespace rimlo {

// The building blocks the onboarding steps share. Main thread only.

// A widget's opacity through a QGraphicsOpacityEffect, so that a transparent control keeps its
// place in the layout (1 when it has no effect yet).
void setOpacity(QWidget* widget, double opacity);
double opacityOf(const QWidget* widget);
// Moves the opacity to `target` along the onboarding spring; the animation belongs to the widget.
void animateOpacity(QWidget* widget, double target);

// The completion mark: our green "checkmark.circle" at 32 px, uncovered by a pie wedge from 0 to
// mask() degrees whose start is turned −90° (straight up). 0 hides it, −360 shows it whole.
class CompletionMark final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSymbolPixels = 32;
  explicit CompletionMark(QWidget* parent = nullptr);

  // The wedge's end angle as drawn now, in degrees.
  double mask() const { return wedge_.animatableData(); }
  // Sets the end angle at once.
  void setMask(double degrees);
  // Sweeps the end angle to `degrees` along the onboarding spring.
  void sweepTo(double degrees);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PieSegment wedge_;
  QPointer<QPropertyAnimation> sweep_;
};

// A small indeterminate progress indicator: a ring of spokes that turns while it is shown.
class ProgressSpinner final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPixels = 18;
  explicit ProgressSpinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {kPixels, kPixels}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer turn_;
  int step_ = 0;
};

// A borderless button drawn as a link (the palette's link colour, a hand pointer).
QPushButton* makeLinkButton(const QString& title, QWidget* parent);

// The header band: the wallpaper filling the band (scaled to cover it, centred, clipped) and the
// step's picture over its centre at the picture's own size.
class StepHeader final : public QWidget {
  Q_OBJECT

 public:
  explicit StepHeader(QWidget* parent = nullptr);
  void setPicture(QImage picture);
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage wallpaper_;  // as drawn at the band's size
  QImage picture_;
};

// The hand of the accessory and camera steps: "hand.raised.app.fill" at 133 points with its shadow
// (black at 0.33, radius 4, 2 down) and, 51 points right and down of its centre, a 62-point badge
// with its own shadow (radius 2, 1 down): the camera symbol, or the grey square with the USB
// connector inset by 8 points.
enum class HandBadge { usb, camera };
QImage handPicture(HandBadge badge);

}  // namespace rimlo
