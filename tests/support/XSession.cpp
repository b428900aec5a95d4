#include "tests/support/XSession.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include "tests/support/TestSupport.h"

namespace rimlo::test {
namespace {

using namespace std::chrono_literals;

QStringList requiredPrograms(const XSessionOptions& options) {
  QStringList programs = {"Xvfb", "import", "xdotool", "xprop", "xwininfo"};
  if (options.windowManager) programs << "openbox";
  if (options.compositor) programs << "xcompmgr";
  if (options.tray) programs << "trayer";
  return programs;
}

}  // namespace

XSession::~XSession() {
  // Newest first: the clients before the server they are connected to.
  while (!children_.empty()) children_.pop_back();
}

QString XSession::missingProgram(const XSessionOptions& options) {
  for (const auto& program : requiredPrograms(options)) {
    if (QStandardPaths::findExecutable(program).isEmpty()) return program;
  }
  return {};
}

QProcessEnvironment XSession::environment() const {
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display_);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("XDG_RUNTIME_DIR", runtimeFolder_.path());
  // Qt's own session-management and accessibility clients would reach for a desktop bus.
  environment.remove("SESSION_MANAGER");
  environment.insert("QT_ACCESSIBILITY", "0");
  return environment;
}

bool XSession::start(const XSessionOptions& options) {
  if (!startServer(options.screenSize)) return false;
  if (options.windowManager) {
    // openbox names its check window on the root once it manages the screen.
    const auto managing = [this] {
      QByteArray output;
      return runTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &output) && output.contains("window id");
    };
    if (!startClient("openbox", {"--sm-disable"}, managing)) return false;
  }
  if (options.compositor) {
    // xcompmgr makes a window of that name when it takes the compositing manager selection.
    const auto compositing = [this] {
      QByteArray output;
      return runTool("xwininfo", {"-root", "-tree"}, &output) && output.contains("\"xcompmgr\"");
    };
    if (!startClient("xcompmgr", {}, compositing)) return false;
  }
  if (options.tray) {
    const auto docked = [this] {
      QByteArray output;
      return runTool("xwininfo", {"-root", "-tree"}, &output) && output.contains("\"panel\"");
    };
    if (!startClient("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120"},
                     docked)) {
      return false;
    }
  }
  return true;
}

bool XSession::startServer(QSize screenSize) {
  screenSize_ = screenSize;
  const QString screen = QStringLiteral("%1x%2x24").arg(screenSize.width()).arg(screenSize.height());
  // The server picks a free display itself and writes its number to standard output once it
  // listens: no race with other sessions starting at the same moment, in this process or another.
  auto server = std::make_unique<ChildProcess>();
  if (!server->start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                     QProcessEnvironment::systemEnvironment())) {
    return false;
  }
  const auto line = server->waitForLine("", 10000ms);
  bool isNumber = false;
  const int number = line ? line->trimmed().toInt(&isNumber) : 0;
  if (!isNumber || !server->isRunning()) return false;
  number_ = number;
  display_ = QStringLiteral(":%1").arg(number_);
  children_.push_back(std::move(server));
  return true;
}

bool XSession::startClient(const QString& program, const QStringList& arguments, const std::function<bool()>& ready) {
  auto child = std::make_unique<ChildProcess>();
  if (!child->start(program, arguments, environment())) return false;
  const bool isReady = eventually([&] { return !child->isRunning() || ready(); }, 10000ms) && child->isRunning();
  children_.push_back(std::move(child));
  return isReady;
}

bool XSession::runTool(const QString& program, const QStringList& arguments, QByteArray* output) const {
  QProcess tool;
  tool.setProcessEnvironment(environment());
  tool.start(program, arguments);
  if (!tool.waitForFinished(10000)) {
    tool.kill();
    tool.waitForFinished(2000);
    return false;
  }
  if (output != nullptr) *output = tool.readAllStandardOutput();
  return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QImage XSession::screenshot(const std::filesystem::path& file) const {
  if (!runTool("import", {"-window", "root", QString::fromStdString("png:" + file.string())})) return {};
  return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

bool XSession::movePointer(QPoint point) const {
  return runTool("xdotool", {"mousemove", "--sync", QString::number(point.x()), QString::number(point.y())});
}

bool XSession::click(QPoint point, int button) const {
  return movePointer(point) && runTool("xdotool", {"click", QString::number(button)});
}

bool XSession::unmapWindows(const QString& title) const {
  const QString pattern = "^" + QRegularExpression::escape(title) + "$";
  // xdotool fails when nothing matches, which is no failure here.
  runTool("xdotool", {"search", "--name", pattern, "windowunmap", "--sync", "%@"});
  QByteArray visible;
  return !runTool("xdotool", {"search", "--onlyvisible", "--name", pattern}, &visible) || visible.trimmed().isEmpty();
}

std::optional<QString> XSession::findWindow(const QString& title) const {
  QByteArray output;
  if (!runTool("xdotool", {"search", "--name", "^" + QRegularExpression::escape(title) + "$"}, &output)) return {};
  const QString found = QString::fromUtf8(output).trimmed();
  if (found.isEmpty()) return std::nullopt;
  return found.split('\n').first().trimmed();
}

QImage XSession::screenshotOfWindow(const QString& window, const std::filesystem::path& file) const {
  if (!runTool("import", {"-window", window, QString::fromStdString("png:" + file.string())})) return {};
  return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

bool XSession::clickInWindow(const QString& window, QPoint point, int button) const {
  return runTool("xdotool", {"mousemove", "--window", window, QString::number(point.x()), QString::number(point.y()),
                             "click", QString::number(button), "mousemove", QString::number(screenSize_.width() - 10),
                             QString::number(screenSize_.height() - 10)});
}

bool XSession::raiseWindow(const QString& window) const {
  return runTool("xdotool", {"windowraise", window});
}

std::optional<QString> XSession::toolOutput(const QString& program, const QStringList& arguments) const {
  QByteArray output;
  if (!runTool(program, arguments, &output)) return std::nullopt;
  return QString::fromUtf8(output);
}

}  // namespace rimlo::test
