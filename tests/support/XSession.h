#pragma once
#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace rimlo::test {

// What runs on a session's virtual screen besides the X server.
struct XSessionOptions {
  bool windowManager = true;  // openbox: decorations, focus, placement
  bool compositor = true;     // xcompmgr under openbox: translucent windows show what lies below
  bool tray = false;          // trayer: a system tray for status items
  QSize screenSize{1280, 1024};
};

// A private X desktop for tests that look at windows: Xvfb on a free display number, then, as
// asked, openbox, xcompmgr and trayer, each started once it can connect and each stopped by its
// own process id when the session goes (newest first). Programs under test are started with
// environment(); screenshot() and the pointer helpers act on the same display.
//
// Without a compositor, the transparent pixels of a translucent frameless window show black; with
// xcompmgr under openbox they show the window below. Main thread of the test; one session per test.
class XSession {
 public:
  XSession() = default;
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // The first program `options` needs that is not installed, or an empty string: a test skips on it.
  static QString missingProgram(const XSessionOptions& options = {});

  // Starts the server and the programs asked for, waiting until each is ready; false when one
  // could not start (the test fails; what did start is stopped with the session).
  bool start(const XSessionOptions& options = {});
  // ":N".
  const QString& display() const { return display_; }
  // The test's own environment with DISPLAY set to this session and Qt on its X11 platform.
  QProcessEnvironment environment() const;

  // The whole screen as `import` sees it, written to `file` too; a null image on failure.
  QImage screenshot(const std::filesystem::path& file) const;
  // The pointer: moved to `point` (screen coordinates), then pressed and released with `button`.
  bool movePointer(QPoint point) const;
  bool click(QPoint point, int button = 1) const;

  // The first window with exactly this title (an X window id as text), or none.
  std::optional<QString> findWindow(const QString& title) const;
  // One window as `import` sees it, written to `file` too; a null image on failure.
  QImage screenshotOfWindow(const QString& window, const std::filesystem::path& file) const;
  // Clicks at `point` of `window` (its own coordinates), then moves the pointer to the screen's
  // corner, so that no hover look stays.
  bool clickInWindow(const QString& window, QPoint point, int button = 1) const;
  // Raises `window` above the others (without a window manager nothing else does).
  bool raiseWindow(const QString& window) const;
  // Unmaps every window with exactly this title, for example the status window of a session
  // without a tray, so that it stays out of a screenshot; true also when there is none.
  bool unmapWindows(const QString& title) const;
  // What a tool run on this display printed, or none when it failed (for example `xprop -id`).
  std::optional<QString> toolOutput(const QString& program, const QStringList& arguments) const;

 private:
  bool startServer(QSize screenSize);
  bool startClient(const QString& program, const QStringList& arguments, const std::function<bool()>& ready);
  bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) const;

  QString display_;
  // XDG_RUNTIME_DIR of the session's programs: the program's one-instance socket lives there, so
  // that programs of parallel sessions (and a program the user runs) never hand over to each other.
  QTemporaryDir runtimeFolder_;
  int number_ = 0;
  QSize screenSize_;
  std::vector<std::unique_ptr<ChildProcess>> children_;  // in start order; the server first
};

}  // namespace rimlo::test
