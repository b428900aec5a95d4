// A window painting two pie wedges over the status icon: 0 to 90 degrees in red on the left
// square, 0 to 270 degrees in blue on the right one. Prints "pie x y w h" (its place on the screen)
// once it has painted. Run by the pie wedge's on-screen test.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <numbers>

#include "Rimlo/interface/ImageResources.h"
#include "Rimlo/interface/PieSegment.h"

namespace {

class PieWindow final : public QWidget {
 public:
  PieWindow() {
    setWindowFlag(Qt::FramelessWindowHint);
    setGeometry(100, 100, 400, 200);
  }

  bool painted = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QImage icon = rimlo::ImageResources::image(rimlo::ImageResources::statusbarIcon, QSize(200, 200), Qt::black);
    painter.drawImage(QPointF(0, 0), icon);
    painter.drawImage(QPointF(200, 0), icon);
    const rimlo::PieSegment quarter(0, std::numbers::pi / 2);
    const rimlo::PieSegment threeQuarters(0, 3 * std::numbers::pi / 2);
    painter.fillPath(quarter.path(QRectF(0, 0, 200, 200)), QColor(255, 0, 0));
    painter.translate(200, 0);
    painter.fillPath(threeQuarters.path(QRectF(0, 0, 200, 200)), QColor(0, 0, 255));
    painted = true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  PieWindow window;
  window.show();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!window.painted) return;
    poll.stop();
    // A moment for the X server to show what was painted.
    QTimer::singleShot(500, [&] {
      const QPoint origin = window.mapToGlobal(QPoint(0, 0));
      std::printf("pie %d %d %d %d\n", origin.x(), origin.y(), window.width(), window.height());
      std::fflush(stdout);
    });
  });
  poll.start(50);
  return QApplication::exec();
}
