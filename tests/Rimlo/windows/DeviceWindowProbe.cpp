// A device window of a small simulated phone on the X display, for the device window's on-screen
// tests. Prints "frame x y w h" (its place on the screen) whenever that changes, "visible 0|1" when
// it is hidden or shown, "window <title>" for every device window that appears, and "live x y w h" once
// the picture shows. With "turn-then-leave" it turns the phone to landscape once it is live and, once
// the window is landscape, marks the device as gone ("left <ms since start>"). With "backdrop" it
// only fills the screen with magenta, a colour no frame uses, behind everything else.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <set>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowView.h"
#include "VidlaneRimlo/liveview/ExternalDeviceView.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/ProbeOutput.h"
#include "tests/support/TestKit.h"

namespace {

class Backdrop final : public QWidget {
 public:
  Backdrop() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 0, 255)); }
};

int backdrop() {
  Backdrop window;
  window.setGeometry(QGuiApplication::primaryScreen()->geometry());
  window.show();
  QTimer::singleShot(500, [] { rimlo::test::say("backdrop"); });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString scenario = argc > 1 ? QString(argv[1]) : QString();
  if (scenario == "backdrop") return backdrop();

  using namespace rimlo;
  test::useBuiltResources();
  test::TestKit kit;
  test::SmallVirtualDevice phone(kit, "probe-phone", 118, 256, 30);
  test::DeviceWindowRig rig;
  // The toolbar panel has a probe of its own; here it would stand in the screenshots' way.
  SettingsKeys().toolbarEnabled.write(rig.settings, false);
  const DeviceWindowServices services{rig.settings,     *rig.metrics,   rig.desktop,     rig.links,    rig.activation,
                                      rig.systemVolume, rig.appearance, Clock::system(), rig.recording};
  auto device = std::make_shared<ExternalDevice>("probe-phone", "Probe Phone", DeviceModel::fromID("iPhone15,2"),
                                                 DeviceAvailability::available, kit.captureSetup());
  auto* window = new DeviceWindow(device, *DeviceModel::fromID("iPhone15,2"), 1, services);
  window->show();

  QElapsedTimer clock;
  clock.start();
  QRect lastFrame;
  bool lastVisible = false, live = false, turned = false, left = false;
  std::set<QString> titles;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* other = qobject_cast<DeviceWindow*>(widget);
      if (other != nullptr && other->isVisible() && titles.insert(other->windowTitle()).second) {
        test::say("window " + other->windowTitle());
      }
    }
    if (window->isVisible() != lastVisible) {
      lastVisible = window->isVisible();
      test::say(QString("visible %1 %2").arg(lastVisible ? 1 : 0).arg(clock.elapsed()));
    }
    if (window->isVisible() && window->geometry() != lastFrame) {
      lastFrame = window->geometry();
      test::say(QString("frame %1 %2 %3 %4")
                    .arg(lastFrame.x())
                    .arg(lastFrame.y())
                    .arg(lastFrame.width())
                    .arg(lastFrame.height()));
    }
    const bool isLive =
        window->contentView()->externalDeviceView()->captureStatus() == ExternalDeviceCaptureStatus::available;
    if (isLive && !live) {
      live = true;
      // A moment for the X server to show what was painted.
      QTimer::singleShot(500, [window] {
        const QRect frame = window->geometry();
        test::say(QString("live %1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
      });
    }
    if (scenario != "turn-then-leave" || !live) return;
    if (!turned) {
      turned = true;
      phone.device->rotate(platform::VirtualOrientation::landscapeLeft);
    } else if (!left && lastFrame.width() > lastFrame.height() && !window->isRotating()) {
      left = true;
      test::say(QString("left %1").arg(clock.elapsed()));
      device->setAvailability(DeviceAvailability::notConnected);
    }
  });
  poll.start(20);
  const int code = QApplication::exec();
  delete window;
  return code;
}
