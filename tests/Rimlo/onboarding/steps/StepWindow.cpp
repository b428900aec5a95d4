// One onboarding step in a frameless window of the onboarding window's size at (100, 100), for the
// steps' on-screen test. Run with the step's name ("connect", "trust", "reconnect", "camera",
// "accessory", "model"). Once painted it prints "shown" with the regions a user looks at, in screen
// coordinates ("header x y w h title x y w h status x y w h mark x y"); a click anywhere completes the
// step, and once its mark has swept in it prints "completed mark x y". The model step prints "models" and the
// names its picker lists.
#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "Rimlo/metrics/HttpAnalyticsTransport.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/onboarding/steps/AllowAccessoryView.h"
#include "Rimlo/onboarding/steps/CameraPermissionView.h"
#include "Rimlo/onboarding/steps/ConnectDeviceView.h"
#include "Rimlo/onboarding/steps/ReconnectDeviceView.h"
#include "Rimlo/onboarding/steps/SelectDeviceModelView.h"
#include "Rimlo/onboarding/steps/StepScheduler.h"
#include "Rimlo/onboarding/steps/TrustDeviceView.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "foundation/threading/BackgroundPool.h"
#include "platform/virtual/VirtualCameraAccess.h"
#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"
#include "tests/support/ProbeOutput.h"

namespace {

using namespace rimlo;
using State = DeviceOnboardingPhase::State;

// Completes the step at the first click on its window.
class ClickToComplete final : public QObject {
 public:
  explicit ClickToComplete(std::function<void()> complete) : complete_(std::move(complete)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && complete_) {
      auto complete = std::move(complete_);
      complete_ = nullptr;
      complete();
    }
    return false;
  }

 private:
  std::function<void()> complete_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString which = argc > 1 ? QString(argv[1]) : QString("connect");
  QTemporaryDir folder;
  UserDefaults settings(folder.path().toStdString());
  BackgroundPool pool(1, 4);
  AppleMobileDeviceNotificationReceiver receiver;
  SettingsUserRecordIdentity identity(settings);
  Metrics metrics({settings, pool, Clock::system(), receiver, identity, HttpAnalyticsTransport::make()}, std::nullopt);
  ScriptedDesktopServices desktop;
  const Bundle bundle({{"CFBundleName", "Rimlo"}}, std::string("com.kestova.Rimlo-direct"));
  SupportLinks links(settings, bundle, desktop);
  platform::VirtualCameraAccess camera;
  test::CountingSound sound;

  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint);
  window.setGeometry(QRect(QPoint(100, 100), OnboardingStepFrame::kWindowSize));
  TimerStepScheduler scheduler(&window);
  StepServices services{scheduler, sound, metrics, links, desktop, camera, settings, receiver};

  const auto phone = std::make_shared<ExternalDevice>(
      "00008110-000A12345678901E", "Simulated Phone",
      which == "model" ? std::nullopt : DeviceModel::fromID("iPhone14,5"), DeviceAvailability::available);
  OnboardingStepView* step = nullptr;
  SelectDeviceModelView* model = nullptr;
  if (which == "connect") {
    step = new ConnectDeviceView(
        services, false, State::pending(), [] { return std::nullopt; }, &window);
  } else if (which == "trust") {
    step = new TrustDeviceView(services, true, State::pending(), phone, &window);
  } else if (which == "reconnect") {
    step = new ReconnectDeviceView(services, State::pending(), phone, &window);
  } else if (which == "camera") {
    step = new CameraPermissionView(services, State::pending(), phone, &window);
  } else if (which == "accessory") {
    step = new AllowAccessoryView(services, State::pending(), phone, &window);
  } else {
    // The simulated phone's video is the size of an iPhone 13's screen.
    model = new SelectDeviceModelView(services, phone, &window, [](ExternalDevice&) {
      return makeReadyFuture(VideoDimensions{1170, 2532});
    });
  }
  QWidget* shown = step != nullptr ? static_cast<QWidget*>(step) : model;
  shown->setGeometry(window.rect());
  ClickToComplete clicks([step] {
    if (step == nullptr) return;
    step->setState(State::completed());
    // The sweep takes 0.75 s; a moment more for the X server to show it.
    QTimer::singleShot(1200, [step] {
      const CompletionMark* mark = step->frame()->mark();
      const QPoint centre = mark->mapToGlobal(mark->rect().center());
      test::say(QString("completed mark %1 %2").arg(centre.x()).arg(centre.y()));
    });
  });
  application.installEventFilter(&clicks);
  window.show();

  QTimer::singleShot(1200, [&] {
    const OnboardingStepFrame* frame = step != nullptr ? step->frame() : model->frame();
    const QPoint mark = frame->mark()->mapToGlobal(frame->mark()->rect().center());
    test::say(QString("shown header %1 title %2 status %3 mark %4 %5")
                  .arg(test::screenPlace(frame->header()), test::screenPlace(frame->title()),
                       test::screenPlace(step != nullptr ? static_cast<QWidget*>(step->spinner()->parentWidget())
                                                         : model->picker()))
                  .arg(mark.x())
                  .arg(mark.y()));
    if (model != nullptr) {
      QStringList names;
      for (const DeviceModel& listed : model->availableDeviceModels())
        names << QString::fromStdString(listed.localizedMarketingName);
      test::say("models " + names.join('|'));
    }
  });
  return QApplication::exec();
}
