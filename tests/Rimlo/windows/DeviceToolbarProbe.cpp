// A device window of a small simulated phone with its toolbar panel on the X display, for the
// toolbar's on-screen tests. Prints "live x y w h" once the picture shows, "window <id> <id>" with
// the device window's and the panel's X window ids, "panel <0|1> x y w h" whenever the panel shows,
// hides or moves, "title <text>" and "subtitle <text>", "pinned <0|1>" and "rimlo <finish>" after
// each change. Reads commands, one a line, from the file named by its first argument: "pin" (the
// pin item), "finish" (the first other finish of the frame pull-down). With "top" as second argument
// the window stands at the top of the screen.
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "Rimlo/windows/DeviceToolbarPanel.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowView.h"
#include "VidlaneRimlo/liveview/ExternalDeviceView.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/ProbeOutput.h"
#include "tests/support/TestKit.h"

namespace {

QString rectText(const QRect& rect) {
  return QString("%1 %2 %3 %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The first finish of the pull-down that is not the frame's now.
QAction* otherFinish(rimlo::DeviceToolbarPanel& panel, rimlo::DeviceFinish current) {
  for (QAction* action : panel.toolbarMenu().nsMenu().actions()) {
    if (action->menu() == nullptr) continue;
    for (QAction* inner : action->menu()->actions()) {
      if (inner->data().metaType() == QMetaType::fromType<rimlo::DeviceFinish>() &&
          inner->data().value<rimlo::DeviceFinish>() != current && inner->isEnabled()) {
        return inner;
      }
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  using namespace rimlo;
  const QString commands = argc > 1 ? QString(argv[1]) : QString();
  const bool atTop = argc > 2 && QString(argv[2]) == "top";
  test::useBuiltResources();
  test::TestKit kit;
  test::SmallVirtualDevice phone(kit, "toolbar-phone", 118, 256, 30);
  test::DeviceWindowRig rig;
  const DeviceWindowServices services{rig.settings,     *rig.metrics,   rig.desktop,     rig.links,    rig.activation,
                                      rig.systemVolume, rig.appearance, Clock::system(), rig.recording};
  auto device = std::make_shared<ExternalDevice>("toolbar-phone", "Probe Phone", DeviceModel::fromID("iPhone15,2"),
                                                 DeviceAvailability::available, kit.captureSetup());
  auto* window = new DeviceWindow(device, *DeviceModel::fromID("iPhone15,2"), 1, services);
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  window->show();
  window->move(atTop ? QPoint(300, available.y()) : QPoint(300, 300));
  DeviceToolbarPanel& panel = *window->toolbarPanel();

  bool live = false;
  int linesDone = 0;
  QString last;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const bool isLive =
        window->contentView()->externalDeviceView()->captureStatus() == ExternalDeviceCaptureStatus::available;
    if (isLive && !live) {
      live = true;
      QTimer::singleShot(500, [window, &panel] {
        test::say(QString("window %1 %2").arg(window->winId()).arg(panel.winId()));
        test::say("title " + panel.title());
        test::say("subtitle " + panel.subtitle());
        test::say("live " + rectText(window->geometry()));
      });
    }
    const QString state = QString("panel %1 %2").arg(panel.isVisible() ? 1 : 0).arg(rectText(panel.geometry())) +
                          QString("|pinned %1").arg(panel.toolbarMenu().isPinned() ? 1 : 0) + "|rimlo " +
                          QString::fromUtf8(rawValue(window->viewModel().deviceRimlo()->finish()).data());
    if (state != last) {
      const QStringList before = last.split('|');
      const QStringList now = state.split('|');
      for (int i = 0; i < now.size(); ++i) {
        if (i >= before.size() || before[i] != now[i]) test::say(now[i]);
      }
      last = state;
    }
    QFile file(commands);
    if (!live || commands.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    for (; linesDone < lines.size(); ++linesDone) {
      const QString& command = lines[linesDone];
      if (command == "pin") {
        // As a click on the item: along the device window's responder chain to the panel.
        if (const ToolbarItem* item = panel.toolbarMenu().toolbarCoordinator()->item("DevicePin"))
          item->command->trigger();
      } else if (command == "finish") {
        if (QAction* action = otherFinish(panel, window->viewModel().deviceRimlo()->finish())) action->trigger();
      }
    }
  });
  poll.start(20);
  const int code = QApplication::exec();
  delete window;
  return code;
}
