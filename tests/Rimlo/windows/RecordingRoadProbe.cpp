// A device window of a simulated iPhone on the X display, recording with the program's own recorder
// and exporting with its own post-recording window into the folders of the environment
// ($XDG_CACHE_HOME/Rimlo/Recordings, the Videos folder of $XDG_CONFIG_HOME/user-dirs.dirs), for the
// recording's on-screen tests.
//
// Arguments: the commands file, the post-recording window's completion delay and its slide's
// duration in milliseconds. Prints "window <id>" and "live x y w h" once the picture shows and the
// video size is known; then events, each "event <what>": "recording <0|1>" at each change of the
// toolbar's recording state, "opened <id>" when the post-recording window shows, "exported <ok|error
// text>" once its export ended, "hidden" when it has gone again, "alert <text>" for every alert (and
// for a Record item that is missing), "edited" for "Edit recording". Commands, one a line:
// "finish <raw value>" (that finish from the frame pull-down; "event rimlo <raw value>" once the
// window shows it), "record" (the toolbar's Record item, as a click does), "complete" (the
// completion clock moved on by the completion delay).
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "Rimlo/interface/ObservableError.h"
#include "Rimlo/projects/EditorView.h"
#include "Rimlo/projects/WorkingCopy.h"
#include "Rimlo/settings/SettingsKeys.h"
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

// The frame pull-down's item for `finish`, when it offers it.
QAction* finishItem(rimlo::DeviceToolbarPanel& panel, rimlo::DeviceFinish finish) {
  for (QAction* action : panel.toolbarMenu().nsMenu().actions()) {
    if (action->menu() == nullptr) continue;
    for (QAction* inner : action->menu()->actions()) {
      if (inner->data().metaType() == QMetaType::fromType<rimlo::DeviceFinish>() &&
          inner->data().value<rimlo::DeviceFinish>() == finish && inner->isEnabled()) {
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
  using namespace std::chrono_literals;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <commands> <completion ms> <slide ms>\n", argv[0]);
    return 2;
  }
  const QString commands(argv[1]);
  const std::chrono::milliseconds completionDelay(QString(argv[2]).toInt());
  const std::chrono::milliseconds slideDuration(QString(argv[3]).toInt());
  test::useBuiltResources();
  test::TestKit kit;
  // The size of an iPhone 14 Pro's screen, scaled down, so that its frame fits the picture.
  test::SmallVirtualDevice phone(kit, "road-phone", 240, 520, 30);
  test::DeviceWindowRig rig;
  SettingsKeys().enableBeta.write(rig.settings, true);
  rig.desktop.onAlert = [](const Alert& alert) {
    test::say(QString("event alert %1: %2")
                  .arg(QString::fromStdString(alert.message), QString::fromStdString(alert.informativeText))
                  .replace('\n', ' '));
  };

  // What the shell records with, in the folders of this process's environment; only the completion
  // runs on a clock of the test's.
  ManualClock completionClock;
  RecordingServices recording{
      .makeDocument =
          [&kit](const std::filesystem::path& movie) {
            return ProjectDocument::fromRecording(movie, {kit.pool(), WorkingCopy::defaultFolder()});
          },
      .window = {*rig.metrics,
                 {rig.settings},
                 {kit.pool(), Clock::system(), MainQueue::main()},
                 completionClock,
                 [](ProjectDocument) { test::say("event edited"); },
                 EditorServices::standardComposition},
      .slideDuration = slideDuration,
  };
  recording.window.completionDelay = completionDelay;
  const DeviceWindowServices services{rig.settings,     *rig.metrics,   rig.desktop,     rig.links, rig.activation,
                                      rig.systemVolume, rig.appearance, Clock::system(), recording};
  auto device = std::make_shared<ExternalDevice>("road-phone", "Road Phone", DeviceModel::fromID("iPhone15,2"),
                                                 DeviceAvailability::available, kit.captureSetup());
  auto* window = new DeviceWindow(device, *DeviceModel::fromID("iPhone15,2"), 1, services);
  window->show();
  window->move(QPoint(200, 120));
  DeviceToolbarPanel& panel = *window->toolbarPanel();

  bool live = false;
  std::optional<bool> recordingShown;
  QString finishShown = QString::fromUtf8(rawValue(window->viewModel().deviceRimlo()->finish()).data());
  QPointer<RecordingWindow> opened;
  bool openedShown = false;
  int linesDone = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const bool isLive =
        window->contentView()->externalDeviceView()->captureStatus() == ExternalDeviceCaptureStatus::available &&
        window->viewModel().videoDimensions().has_value();
    if (isLive && !live) {
      live = true;
      QTimer::singleShot(500, [window] {
        test::say(QString("window %1").arg(window->winId()));
        test::say("live " + rectText(window->geometry()));
      });
    }
    using Case = ExternalDeviceRecorder::Status::Case;
    const auto& status = panel.toolbarMenu().recordingStatus();
    const bool isRecording = status && (status->kind() == Case::preparing || status->kind() == Case::started);
    if (recordingShown != isRecording) {
      recordingShown = isRecording;
      test::say(QString("event recording %1").arg(isRecording ? 1 : 0));
    }
    const QString finish = QString::fromUtf8(rawValue(window->viewModel().deviceRimlo()->finish()).data());
    if (finish != finishShown) {
      finishShown = finish;
      test::say("event rimlo " + finish);
    }
    RecordingWindow* current = window->recordingWindow();
    if (current != nullptr && current != opened.data() && current->isVisible()) {
      opened = current;
      openedShown = true;
      test::say(QString("event opened %1").arg(current->winId()));
      current->exportSession()->result().then(MainQueue::main(), [](const Future<void>& result) {
        // After the view's own continuation: its completion is scheduled by now.
        test::say(result.error() ? "event exported " +
                                       QString::fromStdString(ObservableError::localizedDescription(result.error()))
                                 : QString("event exported ok"));
      });
    }
    if (openedShown && (!opened || !opened->isVisible())) {
      openedShown = false;
      test::say("event hidden");
    }
    QFile file(commands);
    if (!live || !file.open(QIODevice::ReadOnly)) return;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    for (; linesDone < lines.size(); ++linesDone) {
      const QString& command = lines[linesDone];
      if (command == "record") {
        const ToolbarItem* item = panel.toolbarMenu().toolbarCoordinator()->item(DeviceToolbarMenu::kRecordItem);
        if (item == nullptr) {
          test::say("event alert no record item");
          continue;
        }
        item->command->trigger();
      } else if (command.startsWith("finish ")) {
        const auto finish = deviceFinishFromRawValue(command.mid(7).toStdString());
        QAction* item = finish ? finishItem(panel, *finish) : nullptr;
        if (item == nullptr) {
          test::say("event alert no item for " + command);
          continue;
        }
        item->trigger();
      } else if (command == "complete") {
        completionClock.advance(completionDelay);
      }
    }
  });
  poll.start(20);
  const int code = QApplication::exec();
  delete window;
  return code;
}
