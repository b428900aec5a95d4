// The window opener of the program on the X display, with a small simulated phone that comes, goes
// and comes back, and a manual clock the probe moves itself. Prints "opened <title>" once the
// phone's first window shows, "hidden" once it hid itself after the phone went, and "back same"
// (or "back other" when another window stands in its place) once the phone, gone for more than
// three seconds, is attached again.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/windows/DeviceWindow.h"
#include "Rimlo/windows/DeviceWindowOpener.h"
#include "Rimlo/windows/DeviceWindowOpening.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/DeviceWindowTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/ProbeOutput.h"
#include "tests/support/TestKit.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  using namespace rimlo;
  using namespace std::chrono_literals;
  test::useBuiltResources();
  test::TestKit kit;
  test::SmallVirtualDevice phone(kit, "probe-phone", 118, 256, 30);
  test::DeviceWindowRig rig;
  SettingsKeys().toolbarEnabled.write(rig.settings, false);
  ManualClock& clock = rig.clock;
  auto device = std::make_shared<ExternalDevice>("probe-phone", "Probe Phone", DeviceModel::fromID("iPhone15,2"),
                                                 DeviceAvailability::notConnected, kit.captureSetup());
  auto opening = std::make_unique<DeviceWindowOpening>(
      rig.services(), [](const ExternalDeviceRef&, DeviceWindowOpener&) { test::say("onboarding"); });
  auto [stream, writer] = Stream<std::vector<ExternalDeviceRef>>::make();
  auto opener = std::make_unique<DeviceWindowOpener>(
      DeviceWindowOpener::Environment{rig.settings, rig.pool, MainQueue::main(), clock,
                                      [] { return std::chrono::system_clock::now(); }, *opening},
      std::move(stream));
  opener->start();
  writer.yield({});

  const auto attach = [&] {
    device->setAvailability(DeviceAvailability::available);
    writer.yield({device});
  };
  const auto phoneWindows = [] {
    std::vector<DeviceWindow*> windows;
    for (DeviceWindow* window : applicationDeviceWindows())
      if (window->externalDevice()->id() == "probe-phone") windows.push_back(window);
    return windows;
  };

  enum class Step { attaching, opened, hiding, returning, done } step = Step::attaching;
  DeviceWindow* first = nullptr;
  QTimer::singleShot(300, attach);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const auto windows = phoneWindows();
    switch (step) {
      case Step::attaching:
        if (windows.size() == 1 && windows[0]->isVisible()) {
          first = windows[0];
          test::say("opened " + first->windowTitle());
          step = Step::opened;
          // A moment for the screenshot, then the phone goes.
          QTimer::singleShot(1500, [&] {
            device->setAvailability(DeviceAvailability::notConnected);
            writer.yield({device});
            step = Step::hiding;
          });
        }
        return;
      case Step::hiding:
        // The window hides itself a moment after its phone went, on the clock.
        clock.advance(100ms);
        if (!first->isVisible()) {
          test::say("hidden");
          step = Step::returning;
          QTimer::singleShot(1500, [&] {
            clock.advance(3100ms);
            attach();
          });
        }
        return;
      case Step::returning:
        if (!windows.empty() && windows[0]->isVisible()) {
          test::say(windows.size() == 1 && windows[0] == first ? "back same" : "back other");
          step = Step::done;
        }
        return;
      default:
        return;
    }
  });
  poll.start(20);
  const int code = QApplication::exec();
  opener.reset();
  opening.reset();
  return code;
}
