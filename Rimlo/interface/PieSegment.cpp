#include "Rimlo/interface/PieSegment.h"

#include <cmath>
#include <numbers>

namespace rimlo {

void PieSegment::setStart(double radians) {
  if (radians == start_) return;
  start_ = radians;
  emit changed();
}

void PieSegment::setEnd(double radians) {
  if (radians == end_) return;
  end_ = radians;
  emit changed();
}

QPainterPath PieSegment::path(const QRectF& rect) const {
  constexpr double kTurn = 2 * std::numbers::pi;
  const QPointF centre = rect.center();
  const double radius = centre.x();
  // A clockwise arc runs towards smaller angles: a positive difference goes the other way round,
  // and more than a whole turn is one turn.
  double sweep = end_ - start_;
  if (sweep > 0) {
    sweep = std::fmod(sweep, kTurn);
    if (sweep > 0) sweep -= kTurn;
  } else if (sweep < -kTurn) {
    sweep = -kTurn;
  }
  // Qt's arc angles are degrees that grow counter-clockwise on screen: the negated angle of y-down
  // coordinates.
  const double degrees = 180.0 / std::numbers::pi;
  QPainterPath path;
  path.moveTo(centre);
  path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), -start_ * degrees,
             -sweep * degrees);
  return path;
}

}  // namespace rimlo
