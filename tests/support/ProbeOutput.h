#pragma once
#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdio>

namespace rimlo::test {

// Probe programs tell their tests what happens through standard output: a line at a time, flushed
// at once, so that a test waiting for it reads it as soon as it is said.
inline void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// "x y width height" of `widget` on the screen.
inline QString screenPlace(const QWidget* widget) {
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  return QString("%1 %2 %3 %4").arg(origin.x()).arg(origin.y()).arg(widget->width()).arg(widget->height());
}

}  // namespace rimlo::test
