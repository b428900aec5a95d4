#pragma once
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Rimlo/projects/ProjectDocument.h"
#include "Rimlo/projects/RecordingDirectory.h"
#include "Rimlo/projects/RecordingExportSession.h"
#include "VidlaneRimlo/compositing/Composition.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/logging/Logger.h"
#include "foundation/signals/Subscription.h"
#include "foundation/threading/Future.h"
#include "foundation/time/Clock.h"

class QLabel;
class QProgressBar;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QToolButton;

namespace rimlo {

class Metrics;

// What the post-recording window is made with; each part outlives every window made with it.
struct RecordingWindowServices {
  Metrics& metrics;                             // "Recording Preview Dropped"
  RecordingDirectory::Environment recordings;   // where the automatic export goes
  RecordingExportSession::Environment exports;  // how it runs
  Clock& clock;                                 // the view's completion delay
  // "Edit recording": opens the document in the editor, in a window of its own.
  std::function<void(ProjectDocument)> openInEditor;
  // The composition exported and previewed: the frame layout over the background picture.
  std::function<Composition(const ExternalDeviceRecording&, DeviceFinish)> makeComposition;
  // The export file's date.
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  // From the export's success to the view letting the window go.
  std::chrono::milliseconds completionDelay{15000};
};

// The post-recording window's rules, pure. Frames are in desktop points, origin bottom left.
namespace recordingwindow {

constexpr double kDragThreshold = 3.0;
constexpr int kThumbnailMaximum = 220;
constexpr double kCornerRadius = 9.0;

// "Rimlo yyyy-MM-dd' at 'HH.mm.ss.mp4" for `time` in the local time zone.
std::string exportFilename(std::chrono::system_clock::time_point time);
// Whether a press at `start` moved to `now` starts a drag: strictly more than the threshold along
// either axis, each axis on its own (not the distance).
bool startsDrag(QPointF start, QPointF now, double threshold = kDragThreshold);
// Where the window of `size` hides: centred under `deviceFrame`, its bottom 5 points above the
// device window's bottom edge.
QRectF hiddenFrame(const QRectF& deviceFrame, QSizeF size);
// Where it shows: 20 points right of the device window, at the same height.
QRectF shownFrame(const QRectF& deviceFrame, QSizeF size);
// Whether the export's bar shows: the remaining time estimated from the average speed so far
// (elapsed / progress - elapsed) strictly over 5 s; not a number is not over.
bool isProgressVisible(double elapsedSeconds, double progress);

}  // namespace recordingwindow

// The content of the post-recording window: the thumbnail, a round edit button at its top right and
// the export's thin bar along its bottom on a translucent strip, shown while the estimated remaining
// time is over 5 s (a short fade). After the export's success and the completion delay on the
// services' clock, or at once after "Edit recording", it calls the CompleteAction found through its
// parents. A failed export is logged and reported once and marked on the thumbnail (a warning sign,
// the error as its tooltip); the view then never completes by itself. Main thread.
class RecordingView final : public QWidget {
  Q_OBJECT
 public:
  RecordingView(ProjectDocument document, std::shared_ptr<RecordingExportSession> session, QImage thumbnail,
                const RecordingWindowServices& services, QWidget* parent = nullptr);
  ~RecordingView() override;

  QToolButton* editButton() const { return editButton_; }
  QProgressBar* progressBar() const { return progressBar_; }
  // The bar's target opacity (the fade runs towards it).
  bool isProgressShown() const { return progressShown_; }
  // The failed export's mark, null until then.
  QLabel* failureMark() const { return failureMark_; }
  QSize sizeHint() const override;

 public slots:
  void editRecording();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void progressChanged(double progress);
  void exportEnded(const Future<void>& result);

  const Logger logger_ = Logger::app("Rimlo/RecordingView");
  ProjectDocument document_;
  std::shared_ptr<RecordingExportSession> session_;
  QImage thumbnail_;
  const RecordingWindowServices& services_;
  QToolButton* editButton_ = nullptr;
  QWidget* strip_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QGraphicsOpacityEffect* stripOpacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
  QLabel* failureMark_ = nullptr;
  bool progressShown_ = false;
  Subscription progressObservation_;
  ScopedTimer completion_;
};

// The small window shown beside a device window after a recording: the composited recording's
// thumbnail, its automatic export into the recordings folder, and the exported movie dragged out. A
// frameless translucent tool window whose content is rounded at 9 points; its opener places and
// shows it. Main thread.
class RecordingWindow final : public QWidget {
  Q_OBJECT
 public:
  using OnComplete = std::function<void(RecordingWindow*)>;

  // Awaits the document's recording, then on the main queue makes the thumbnail (at most 220 x 220,
  // time 0), starts the export "Rimlo <date> at <time>.mp4" into the recordings folder under the
  // transaction "Recording Export (auto)", and returns the window, hidden, transient for `parent`
  // (which owns it). Each call of the view's completion reaches `onComplete` later on the main queue
  // while the window lives. The export runs to its end also when the window goes first. Fails with
  // the first step's error; no window is left then.
  static Future<RecordingWindow*> open(ProjectDocument document, OnComplete onComplete,
                                       const RecordingWindowServices& services, QWidget* parent);
  // The same export without a window (its device window has gone): completes with the export.
  static Future<void> exportWithoutWindow(ProjectDocument document, const RecordingWindowServices& services);

  ~RecordingWindow() override;

  const std::shared_ptr<RecordingExportSession>& exportSession() const { return exportSession_; }
  const QImage& thumbnail() const { return thumbnail_; }
  RecordingView* view() const { return view_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Prepared {
    Composition composition;
    QImage thumbnail;
    std::shared_ptr<RecordingExportSession> session;
  };
  // Steps on the main queue once the recording is there; throws the step's error.
  static Prepared prepare(const ExternalDeviceRecording& recording, const RecordingWindowServices& services,
                          const std::shared_ptr<Span>& transaction);
  // Keeps the session and `document` (whose working copy the export reads) until the export ends,
  // then finishes the transaction on `executor`.
  static void finishTransactionWithExport(const std::shared_ptr<RecordingExportSession>& session,
                                          const ProjectDocument& document, std::shared_ptr<Span> transaction,
                                          Executor& executor);

  RecordingWindow(const RecordingWindowServices& services, QWidget* parent);
  void startDrag();

  const RecordingWindowServices& services_;
  std::shared_ptr<RecordingExportSession> exportSession_;
  QImage thumbnail_;
  RecordingView* view_ = nullptr;
  std::optional<QPointF> pressedAt_;
  bool waitingForExport_ = false;
  std::shared_ptr<void> waitingToken_;
};

}  // namespace rimlo
