#pragma once
#include <QImage>
#include <QProgressBar>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Rimlo/interface/ErrorAlert.h"
#include "Rimlo/interface/ObservableError.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/projects/CompositionVideoWidget.h"
#include "Rimlo/projects/ProjectDocument.h"
#include "Rimlo/projects/RecordingDirectory.h"
#include "Rimlo/projects/RecordingExportSession.h"
#include "Rimlo/projects/SaveDialog.h"
#include "VidlaneRimlo/compositing/Composition.h"
#include "foundation/signals/Subscription.h"
#include "media/composition/CompositionPlayer.h"

class QComboBox;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace rimlo {

class DesktopServices;
class UserDefaults;

// What the editor is made with; each outlives every editor. The three functions are where the
// editor makes its compositions, player items and placeholder frames; the defaults are the real
// ones, tests put failures in their place.
struct EditorServices {
  Metrics& metrics;
  DesktopServices& desktop;
  RecordingDirectory::Environment recordings;  // where exports and saves are proposed
  SaveDialog& saveDialog;
  RecordingExportSession::Environment exports;
  Clock& playerClock;  // what the player's picture follows without sound
  CompositionPlayer::Options playerOptions = {};

  // The composition of `recording` in `finish` with the frame layout of size 1080 and padding scale
  // 1/3 over the background picture "SonomaLightResized" (none, said once in the log, when missing).
  std::function<Composition(const ExternalDeviceRecording&, DeviceFinish)> makeComposition = standardComposition;
  std::function<std::shared_ptr<CompositionPlayerItem>(const Composition&)> makePlayerItem = standardPlayerItem;
  // The frame within 1/30 s after `time` (tolerances 0 before, 1/30 s after); the generator is kept
  // until the frame is there. Throws or fails as the generator does.
  std::function<Future<CompositionImageGenerator::Image>(const Composition&, MediaTime)> placeholderFrame =
      standardPlaceholderFrame;

  static Composition standardComposition(const ExternalDeviceRecording& recording, DeviceFinish finish);
  static std::shared_ptr<CompositionPlayerItem> standardPlayerItem(const Composition& composition);
  static Future<CompositionImageGenerator::Image> standardPlaceholderFrame(const Composition& composition,
                                                                           MediaTime time);
};

// The progress bar of a running export: the session's published progress, 0 to 1. Main thread.
class ExportProgress : public QProgressBar {
  Q_OBJECT

 public:
  ExportProgress(std::shared_ptr<RecordingExportSession> session, QWidget* parent = nullptr);

 private:
  const std::shared_ptr<RecordingExportSession> session_;
  Subscription progress_;
};

// The editor proper, once the recording is loaded: the video (the player, and over it the
// placeholder of a finish change) and the side panel with the "Device Rimlo" finish choice and the
// export. Edits `document`'s record, which outlives the view. Log lines go to "Rimlo/EditorView".
// Main thread; every asynchronous step comes back through the main queue and stops when the view
// is gone.
class ActualEditorView : public QWidget {
  Q_OBJECT

 public:
  ActualEditorView(ExternalDeviceRecording recording, ProjectDocument& document, EditorServices& services,
                   QWidget* parent = nullptr);
  ~ActualEditorView() override;

  // The composition for `finish`; none after logging, reporting and alerting its error.
  std::optional<Composition> makeComposition(DeviceFinish finish);
  // Chooses `finish` as the picker does: edits the record when it changes, which swaps the preview.
  void chooseFinish(DeviceFinish finish);
  // Presses "Export...".
  void beginExport();

  // The choices of the finish picker: the recorded model's finishes, in order.
  const std::vector<DeviceFinish>& finishes() const { return finishes_; }
  CompositionPlayer* player() const { return player_.get(); }
  CompositionVideoWidget* videoView() const { return video_; }
  QComboBox* finishPicker() const { return picker_; }
  QPushButton* exportButton() const { return exportButton_; }
  ExportProgress* exportProgress() const { return progress_; }
  bool isExporting() const { return exportSession_ != nullptr; }
  const ObservableError& userFacingError() const { return error_; }
  const std::optional<QImage>& placeholder() const { return video_->overlay(); }

 signals:
  // The record changed (the document is edited).
  void projectFileChanged();
  // The preview plays the newest finish chosen (a swap's last step ran).
  void finishSwapped();
  // An export runs: the progress bar is shown and the editor disabled.
  void exportStarted();
  // An export ended, whichever way.
  void exportEnded();

 private:
  void showPlayer();
  void projectFileUpdated();
  void exportTo(std::filesystem::path target, std::shared_ptr<Span> transaction);
  void finishExport(const Future<void>& result, const std::shared_ptr<Span>& transaction);

  const ExternalDeviceRecording recording_;
  ProjectDocument& document_;
  EditorServices& services_;
  const Logger logger_ = Logger::app("Rimlo/EditorView");
  ObservableError error_;
  CompositionVideoWidget* video_;
  QComboBox* picker_;
  QPushButton* exportButton_;
  ExportProgress* progress_ = nullptr;
  QWidget* row_;
  ErrorAlert* alert_;
  std::vector<DeviceFinish> finishes_;
  std::shared_ptr<RecordingExportSession> exportSession_;
  // The newest finish swap; an older one stops before it touches the player.
  std::uint64_t swapGeneration_ = 0;
  // The rate the player had before the first of the swaps still running paused it.
  std::optional<double> rateBeforeSwap_;
  // Last: goes first, so no frame reaches the widgets while they go.
  std::unique_ptr<CompositionPlayer> player_;
};

// The editor of a project document: "Loading..." while its recording is read back, "Loading
// failed." with the error's description when that fails (reported once), else ActualEditorView.
// Main thread; `document` outlives the view.
class EditorView : public QWidget {
  Q_OBJECT

 public:
  enum class Face { loading, failed, loaded };

  EditorView(ProjectDocument& document, EditorServices& services, QWidget* parent = nullptr);

  Face face() const { return face_; }
  // The error's description on the failed face.
  QString failureText() const;
  ActualEditorView* editor() const { return editor_; }

 signals:
  void faceChanged();
  // The loaded editor changed the record.
  void projectFileChanged();

 private:
  void loaded(const Future<ExternalDeviceRecording>& result);

  ProjectDocument& document_;
  EditorServices& services_;
  QStackedLayout* faces_;
  QLabel* failure_;
  ActualEditorView* editor_ = nullptr;
  Face face_ = Face::loading;
};

}  // namespace rimlo
