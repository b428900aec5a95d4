#pragma once
#include <QObject>
#include <QPainterPath>
#include <QRectF>

namespace rimlo {

// A pie wedge: from the centre of a rectangle, an arc from `start` to `end` (radians, measured from
// the +x axis towards +y in Qt's y-down coordinates) with a radius of the rectangle's mid x, swept
// clockwise in the arc's own mathematical sense, which on a y-down screen turns counter-clockwise:
// 0 to π/2 fills every quarter but the lower right one. Filling the path fills the wedge.
// `animatableData` is `end` in degrees, for a QPropertyAnimation; `start` does not animate, so an
// animation sweeps the wedge from a fixed edge. Main thread.
class PieSegment : public QObject {
  Q_OBJECT
  Q_PROPERTY(double animatableData READ animatableData WRITE setAnimatableData NOTIFY changed)

 public:
  explicit PieSegment(double start = 0.0, double end = 0.0, QObject* parent = nullptr)
      : QObject(parent), start_(start), end_(end) {}

  double start() const { return start_; }
  double end() const { return end_; }
  void setStart(double radians);
  void setEnd(double radians);

  double animatableData() const { return end_ * 57.29577951308232; }
  void setAnimatableData(double degrees) { setEnd(degrees * 0.017453292519943295); }

  // The wedge for `rect`: not closed, the centre first.
  QPainterPath path(const QRectF& rect) const;

 signals:
  // After start or end changed: a view that shows the wedge repaints.
  void changed();

 private:
  double start_;
  double end_;
};

}  // namespace rimlo
