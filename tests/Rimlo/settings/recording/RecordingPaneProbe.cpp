// The Recording pane in a window of its own on the X display, for the pane's on-screen test. Reads
// the settings in the folder named by its first argument (its Videos folder is the second) and
// prints "picker x y w h <text>" once shown, with the picker drawn by itself into the file named by
// its third argument; then "message x y w h <text>" each time the message line shows another text,
// the line drawn by itself into the file named by the fourth.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "Rimlo/settings/recording/RecordingSettingsView.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/ProbeOutput.h"
#include "typed-settings/UserDefaults.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  using namespace rimlo;
  if (argc < 5) return 2;
  test::useBuiltResources();
  UserDefaults settings{argv[1]};
  const std::filesystem::path videos = argv[2];
  const QString pickerPicture = argv[3];
  const QString messagePicture = argv[4];
  ScriptedDesktopServices desktop;
  RecordingDirectory::Environment recordings{settings, [&] { return std::optional(videos); }};
  QWidget window;
  window.setWindowTitle("Recording");
  auto pane = makeRecordingSettingsPane({recordings, desktop});
  auto* view = static_cast<RecordingSettingsView*>(pane.get());
  pane->setParent(&window);
  window.move(40, 40);
  window.resize(pane->sizeHint().expandedTo(QSize(500, 160)));
  window.show();

  bool told = false;
  QString lastMessage;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!window.isVisible()) return;
    if (!told) {
      told = true;
      view->picker()->grab().save(pickerPicture);
      test::say(QString("picker %1 %2").arg(test::screenPlace(view->picker()), view->picker()->currentText()));
    }
    QLabel* message = view->messageLabel();
    const QString text = message->isVisible() ? message->text() : QString();
    if (text != lastMessage) {
      lastMessage = text;
      if (!text.isEmpty()) message->grab().save(messagePicture);
      if (!text.isEmpty()) test::say(QString("message %1 %2").arg(test::screenPlace(message), text));
    }
  });
  poll.start(50);
  const int code = application.exec();
  pane.reset();
  return code;
}
