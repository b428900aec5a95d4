// An editor window of a project package on the X display, for the editor's on-screen tests. Opens
// the package named by its first argument and prints "video x y w h" (the composited picture's place
// on the screen) once frames play, "paused" after the "pause" command and "swapped <finish>" once a
// finish change plays. Reads commands, one a line, from the file named by its second argument:
// "pause", "finish" (the first finish of the choice that is not the document's).
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "Rimlo/metrics/HttpAnalyticsTransport.h"
#include "Rimlo/projects/DocumentController.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "foundation/threading/BackgroundPool.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/ProbeOutput.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  using namespace rimlo;
  if (argc < 3) return 2;
  const std::filesystem::path package = argv[1];
  const QString commands = argv[2];
  test::useBuiltResources();
  BackgroundPool pool{2, 32};
  test::TemporaryFolder folder;
  UserDefaults settings{folder.path() / "settings"};
  AppleMobileDeviceNotificationReceiver receiver;
  SettingsUserRecordIdentity identity{settings};
  Metrics metrics{{settings, pool, Clock::system(), receiver, identity, HttpAnalyticsTransport::make()}, std::nullopt};
  ScriptedDesktopServices desktop;
  QtSaveDialog saveDialog;
  EditorServices services{metrics,
                          desktop,
                          {settings, [&] { return std::optional(folder.path() / "Videos"); }},
                          saveDialog,
                          {pool, Clock::system(), MainQueue::main()},
                          Clock::system()};
  services.playerOptions.audioSink = "fakesink sync=true";
  std::optional<DocumentController> controller;
  controller.emplace(services, ProjectDocument::Environment{pool, folder.path() / "working copies"});
  EditorWindow* window = controller->openPackage(package);
  if (window == nullptr) return 3;
  window->move(40, 40);
  window->resize(900, 700);

  ActualEditorView* editor = nullptr;
  bool told = false;
  int linesDone = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (editor == nullptr && window->editorView()->editor() != nullptr) {
      editor = window->editorView()->editor();
      QObject::connect(editor, &ActualEditorView::finishSwapped, [&] {
        test::say(QString("swapped %1")
                      .arg(QString::fromStdString(std::string(rawValue(window->document().projectFile.deviceFinish)))));
      });
    }
    if (editor == nullptr) return;
    CompositionVideoWidget* video = editor->videoView();
    if (!told && !video->currentFrame().isNull() && video->currentFrameTime() > MediaTime(1, 2)) {
      told = true;
      // Where paintEvent() puts the frame: fitted into the area above the controls.
      const QRect area(0, 0, video->width(), video->height() - 32);
      QSize size = video->currentFrame().size();
      size.scale(area.size(), Qt::KeepAspectRatio);
      const QRect fitted(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
      const QPoint global = video->mapToGlobal(fitted.topLeft());
      test::say(QString("video %1 %2 %3 %4").arg(global.x()).arg(global.y()).arg(fitted.width()).arg(fitted.height()));
    }
    QFile file(commands);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    for (; linesDone < lines.size(); ++linesDone) {
      const QString& line = lines[linesDone];
      if (line == "pause") {
        editor->player()->pause();
        test::say("paused");
      } else if (line == "finish") {
        for (DeviceFinish finish : editor->finishes()) {
          if (finish != window->document().projectFile.deviceFinish) {
            editor->chooseFinish(finish);
            break;
          }
        }
      }
    }
  });
  poll.start(50);
  const int code = application.exec();
  controller.reset();
  return code;
}
