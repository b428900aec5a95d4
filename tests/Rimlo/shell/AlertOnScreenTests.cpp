#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;

// What the probe printed: "<name> x y w h" lines, and "<name> value" ones.
struct ProbeLines {
  std::map<std::string, QRect> boxes;
  std::map<std::string, std::string> values;

  void read(const QString& text) {
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
      const QStringList parts = line.split(' ');
      if (parts.size() >= 5 && (parts[0] == "alert" || parts[0] == "parent" || parts[0] == "button")) {
        const int n = static_cast<int>(parts.size());
        const std::string name = parts.mid(0, n - 4).join(' ').toStdString();
        boxes[name] = QRect(parts[n - 4].toInt(), parts[n - 3].toInt(), parts[n - 2].toInt(), parts[n - 1].toInt());
      } else if (!parts.isEmpty()) {
        values[parts[0].toStdString()] = parts.mid(1).join(' ').toStdString();
      }
    }
  }
};

// The box of the pixels inside `area` that are not the parent's magenta: the alert over it.
QRect alertBox(const QImage& image, const QRect& area) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if ((image.pixel(x, y) & 0xffffff) != 0xff00ff) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// Where the X server has `window` now, in root coordinates, or an empty box.
QRect placeOf(const rimlo::test::XSession& screen, const QString& window) {
  const auto info = screen.toolOutput("xwininfo", {"-id", window});
  if (!info) return {};
  const auto number = [&](const char* label) {
    const auto match = QRegularExpression(QString(label) + R"(:\s+(-?\d+))").match(*info);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
  };
  return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

TEST(QtDesktopServicesOnScreen, CriticalAlertStandsModalOverItsWindowAndASecondButtonClickReturnsOne) {
  // A window manager places the alert over its window; no compositor is needed.
  rimlo::test::XSessionOptions options;
  options.compositor = false;
  if (const QString missing = rimlo::test::XSession::missingProgram(options); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  rimlo::test::TemporaryFolder folder;
  rimlo::test::XSession screen;
  ASSERT_TRUE(screen.start(options));
  QProcess probe;
  probe.setProcessEnvironment(screen.environment());
  probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  probe.start(RIMLO_ALERT_PROBE, {});
  ASSERT_TRUE(probe.waitForStarted(5000));
  QString printed;
  ASSERT_TRUE(rimlo::test::eventually(
      [&] {
        printed += QString::fromUtf8(probe.readAllStandardOutput());
        return printed.contains("ready\n") || probe.state() == QProcess::NotRunning;
      },
      30000ms))
      << printed.toStdString();
  ProbeLines lines;
  lines.read(printed);
  ASSERT_TRUE(lines.boxes.count("parent") && lines.boxes.count("alert")) << printed.toStdString();
  ASSERT_TRUE(lines.boxes.count("button Close") && lines.boxes.count("button Email Us")) << printed.toStdString();
  QRect parent = lines.boxes["parent"];
  const QString parentWindow = QString::fromStdString(lines.values["parent-window"]);
  const QRect close = lines.boxes["button Close"];
  const QRect emailUs = lines.boxes["button Email Us"];

  // Centred over its window, on the screen as it is.
  // The window manager may still be placing it, and the window repainting what it uncovered, when
  // the probe is ready: look again until it stands centred (or time runs out and the checks say why).
  QRect box;
  rimlo::test::eventually(
      [&] {
        // The window manager may move the window too, after the probe said where it was.
        if (const QRect now = placeOf(screen, parentWindow); !now.isEmpty()) parent = now;
        const QImage shot = screen.screenshot(folder.path() / "alert.png");
        box = shot.isNull() ? QRect() : alertBox(shot, parent);
        return !box.isEmpty() && std::abs(box.center().x() - parent.center().x()) <= 12 &&
               std::abs(box.center().y() - parent.center().y()) <= 30;
      },
      20000ms);
  ASSERT_FALSE(box.isEmpty()) << "no alert over the window";
  EXPECT_LT(box.width(), parent.width());
  EXPECT_LE(std::abs(box.center().x() - parent.center().x()), 12) << "alert at x " << box.x();
  // A title bar above the alert's content moves it down by up to its height.
  EXPECT_LE(std::abs(box.center().y() - parent.center().y()), 30) << "alert at y " << box.y();
  EXPECT_TRUE(box.contains(close.center()) && box.contains(emailUs.center()));

  // Modal, and the window's own: the desktop keeps it above that window.
  EXPECT_EQ(lines.values["window"].substr(lines.values["window"].find("modal")), "modal 1");
  const QString window = QString::fromStdString(lines.values["window"].substr(0, lines.values["window"].find(' ')));
  const QString properties = screen.toolOutput("xprop", {"-id", window}).value_or(QString());
  EXPECT_TRUE(properties.contains("_NET_WM_STATE_MODAL")) << properties.toStdString();
  EXPECT_TRUE(
      properties.contains("WM_TRANSIENT_FOR(WINDOW): window id # 0x" + QString::number(parentWindow.toULongLong(), 16)))
      << properties.toStdString();

  // In order: the first button, the default, rightmost; the second to its left.
  EXPECT_GT(close.left(), emailUs.right());
  EXPECT_EQ(close.top(), emailUs.top());

  ASSERT_TRUE(screen.click(emailUs.center()));
  ASSERT_TRUE(probe.waitForFinished(10000));
  printed += QString::fromUtf8(probe.readAllStandardOutput());
  EXPECT_TRUE(printed.contains("result 1\n")) << printed.toStdString();
}

}  // namespace
