#include "VidlaneRimlo/frames/RimloLayoutReader.h"

#include <QResizeEvent>
#include <cmath>

namespace rimlo {
namespace {

bool positive(double value) {
  return std::isfinite(value) && value > 0;
}

}  // namespace

RimloLayout layoutRimlo(QSizeF naturalCaptureSize, std::optional<QSizeF> naturalRimloSize, bool usePortrait,
                        QSizeF offered) {
  const QSizeF natural = naturalRimloSize.value_or(naturalCaptureSize);
  const QSizeF space = usePortrait ? offered : offered.transposed();

  RimloLayout layout;
  layout.sizes.hasRimlo = naturalRimloSize.has_value();
  // The per-axis scale below divides by the natural box; a box without area lays out nothing
  // rather than sizes that are not finite.
  if (!positive(natural.width()) || !positive(natural.height())) return layout;

  QSizeF fitted = space;
  if (natural.height() > 0 && space.height() > 0) {
    const double naturalRatio = natural.width() / natural.height();
    const double spaceRatio = space.width() / space.height();
    if (spaceRatio > naturalRatio) {
      fitted = QSizeF(space.height() * naturalRatio, space.height());
    } else {
      fitted = QSizeF(space.width(), space.width() / naturalRatio);
    }
  }
  layout.sizes.rimloSize = fitted;
  layout.sizes.captureSize = QSizeF(naturalCaptureSize.width() / natural.width() * fitted.width(),
                                    naturalCaptureSize.height() / natural.height() * fitted.height());
  layout.sizes.landscapeCaptureSize = layout.sizes.captureSize.transposed();
  layout.boxSize = usePortrait ? fitted : fitted.transposed();
  return layout;
}

RimloLayoutReader::RimloLayoutReader(QSizeF naturalCaptureSize, std::optional<QSizeF> naturalRimloSize,
                                     bool usePortrait, QWidget* content, Content onLayout, QWidget* parent)
    : QWidget(parent),
      naturalCaptureSize_(naturalCaptureSize),
      naturalRimloSize_(naturalRimloSize),
      usePortrait_(usePortrait),
      content_(content),
      onLayout_(std::move(onLayout)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  if (content_ != nullptr) content_->setParent(this);
  relayout();
}

void RimloLayoutReader::setNaturalSizes(QSizeF naturalCaptureSize, std::optional<QSizeF> naturalRimloSize) {
  naturalCaptureSize_ = naturalCaptureSize;
  naturalRimloSize_ = naturalRimloSize;
  relayout();
}

void RimloLayoutReader::setUsePortrait(bool usePortrait) {
  usePortrait_ = usePortrait;
  relayout();
}

void RimloLayoutReader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void RimloLayoutReader::relayout() {
  layout_ = layoutRimlo(naturalCaptureSize_, naturalRimloSize_, usePortrait_, QSizeF(size()));
  if (onLayout_) onLayout_(layout_.sizes);
  if (content_ == nullptr) return;
  const QSizeF box = layout_.boxSize;
  const QPointF origin((width() - box.width()) / 2.0, (height() - box.height()) / 2.0);
  content_->setGeometry(QRectF(origin, box).toRect());
}

}  // namespace rimlo
