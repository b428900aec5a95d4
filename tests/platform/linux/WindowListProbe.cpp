// Shows a window and prints, on standard output, how the X11 window list describes it: as a normal
// window, then (once the file given as its argument exists) kept on top, then hidden. Run by the
// window list's on-screen test.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/X11WindowList.h"

namespace {

using rimlo::platform::CGInterop::Window;

std::optional<Window> find(const std::vector<Window>& windows, rimlo::platform::CGWindowID id) {
  for (const Window& window : windows) {
    if (window.windowID == id) return window;
  }
  return std::nullopt;
}

// Runs the loop until `done` holds or 45 s pass: the window manager answers in its own time, which
// on a machine busy with other tests can be long.
void waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 45000) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  auto list = rimlo::platform::X11WindowList::fromQtApplication();
  if (!list) {
    std::printf("no-x11\n");
    return 1;
  }
  namespace CGInterop = rimlo::platform::CGInterop;
  QWidget widget;
  widget.setWindowTitle("Rimlo window list probe");
  widget.setGeometry(150, 140, 320, 200);
  widget.show();
  auto id = static_cast<rimlo::platform::CGWindowID>(widget.windowHandle()->winId());
  std::printf("window %u\n", id);
  std::fflush(stdout);

  std::optional<Window> seen;
  waitFor([&] { return (seen = find(CGInterop::windowList(*list, true, true), id)).has_value(); });
  if (!seen) {
    // On one line, so that the test's failure says what the list held.
    std::string listed;
    for (const Window& window : CGInterop::windowList(*list, false, false))
      listed += " " + std::to_string(window.windowID) + (window.isOnScreen ? "+" : "-");
    std::printf("normal missing %u, listed:%s\n", static_cast<rimlo::platform::CGWindowID>(widget.winId()),
                listed.c_str());
    return 2;
  }
  std::printf("normal %d %s %d %d %d %d %lld %.3f %s\n", seen->ownerPID, seen->ownerName.c_str(),
              static_cast<int>(seen->frame.x()), static_cast<int>(seen->frame.y()),
              static_cast<int>(seen->frame.width()), static_cast<int>(seen->frame.height()),
              static_cast<long long>(seen->layer), seen->alpha, seen->title.value_or("(none)").c_str());
  std::fflush(stdout);
  // The test looks at the window as the X server has it before it changes.
  if (argc > 1) waitFor([&] { return QFileInfo::exists(QString::fromLocal8Bit(argv[1])); });

  // Changing the flags of a shown window makes a new X window for it (which QWidget::winId() does
  // not know).
  widget.setWindowFlag(Qt::WindowStaysOnTopHint);
  widget.show();
  id = static_cast<rimlo::platform::CGWindowID>(widget.windowHandle()->winId());
  waitFor([&] {
    seen = find(CGInterop::windowList(*list, true, true), id);
    return seen && seen->layer != rimlo::platform::kNormalWindowLayer;
  });
  std::printf("above %lld\n", seen ? static_cast<long long>(seen->layer) : -1LL);
  std::fflush(stdout);

  widget.hide();
  waitFor([&] { return !find(CGInterop::windowList(*list, false, true), id).has_value(); });
  const bool onScreen = find(CGInterop::windowList(*list, false, true), id).has_value();
  const auto described = CGInterop::windowDescriptions(*list, {id});
  std::printf("hidden on-screen %d described %d on-screen-flag %d\n", onScreen ? 1 : 0, described.empty() ? 0 : 1,
              (!described.empty() && described[0].isOnScreen) ? 1 : 0);
  std::fflush(stdout);
  return 0;
}
