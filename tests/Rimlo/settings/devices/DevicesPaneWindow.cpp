// The Devices pane in a window of its own over a discovery with two simulated phones, for the
// on-screen test. Says where each row lies ("rows <n> [x y w h]..."), where the minus button is
// ("minus x y w h"), and, once a confirmation was answered, "answered <n rows>". Alerts are answered
// "Forget".
#include <QApplication>
#include <QTimer>
#include <QToolButton>

#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"
#include "tests/Rimlo/settings/devices/DevicesPaneTestSupport.h"
#include "tests/support/ProbeOutput.h"

namespace {

using namespace rimlo;

void sayRows(DevicesSpecificSettings& pane) {
  QString line = QString("rows %1").arg(pane.model()->rowCount());
  for (int row = 0; row < pane.model()->rowCount(); ++row) {
    const QRect cell = pane.table()->visualRect(pane.model()->index(row, 0));
    const QPoint origin = pane.table()->viewport()->mapToGlobal(cell.topLeft());
    line += QString(" %1 %2 %3 %4").arg(origin.x()).arg(origin.y()).arg(cell.width()).arg(cell.height());
  }
  test::say(line);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  test::ObserverRig rig;
  auto source = RecordDiscoverySource<ExternalDeviceRef>::make(rig.discovery->devicesStream());
  ScriptedDesktopServices desktop;
  auto view = makeDevicesSettingsPane({source, rig.kit.settings(), desktop});
  DevicesSpecificSettings& pane = *view->specific();
  desktop.onAlert = [&](const Alert&) {
    QTimer::singleShot(0, [&] {
      test::settleMain();
      test::say(QString("answered %1").arg(pane.model()->rowCount()));
    });
  };
  QObject::connect(view.get(), &DevicesSettingsView::connectDeviceRequested, [] { test::say("plus"); });
  auto alpha = test::mobileDevice("00008120-0000000000000001", true, true);
  alpha.deviceName = "Alpha";
  auto beta = test::mobileDevice("00008120-0000000000000002", false, true);
  beta.deviceName = "Beta";
  rig.post({alpha, beta});
  test::settleMain();
  view->setWindowTitle("Devices");
  view->show();
  QTimer::singleShot(300, [&] {
    sayRows(pane);
    test::say("minus " + test::screenPlace(pane.minusButton()));
  });
  return app.exec();
}
