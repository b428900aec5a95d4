/*
 * Shows a recording's thumbnail in a small window while its movie is exported, and lets the
 * finished movie be dragged out. Both entry points, open() and exportWithoutWindow(), wait for the
 * document's recording, run prepare() on the main queue and pass the session to
 * finishTransactionWithExport(), whose continuation keeps the export alive. With a window, the
 * session is shared by the window, which drags the file, and by its view, which shows progress and
 * outcome. The view finishes through the complete action that open() sets on the window. The
 * services are held by reference throughout and must outlive this work.
 */
#include "Rimlo/projects/RecordingWindow.h"

#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <cmath>
#include <ctime>

#include "Rimlo/interface/CompleteAction.h"
#include "Rimlo/interface/ObservableError.h"
#include "Rimlo/metrics/Metrics.h"
#include "foundation/signals/ObserveOnMain.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {

namespace {

std::string describe(std::exception_ptr error) {
  return ObservableError::localizedDescription(error);
}

// Rethrowing is how the stored exception's type is found, so types derived from CancelledError
// count too. The pointer must not be null; exportEnded() calls this after its own null check.
bool isCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Our pencil: a slanted body with its point at the bottom left, in the text colour.
QIcon pencilIcon(const QColor& color) {
  QImage image(QSize(32, 32), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shapes are laid out along the x axis around the image's centre. With y pointing down, -45
  // degrees turns anticlockwise, so the tip at (-13, 0) lands near (6.8, 25.2), at the bottom
  // left.
  painter.translate(16, 16);
  painter.rotate(-45);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(QRectF(-7, -2.6, 15, 5.2), 1, 1);
  QPainterPath point;
  point.moveTo(-8.5, -2.6);
  point.lineTo(-13, 0);
  point.lineTo(-8.5, 2.6);
  point.closeSubpath();
  painter.drawPath(point);
  painter.drawRoundedRect(QRectF(9, -2.6, 3.5, 5.2), 1.2, 1.2);
  painter.end();
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace

// --- The rules

namespace recordingwindow {

// The time is cut to whole seconds, so times within one second give the same name. Nine seconds
// past 14:05 local time ends in "at 14.05.09.mp4". localtime_r fills our own struct instead of the
// buffer localtime shares between threads.
std::string exportFilename(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d at %H.%M.%S", &local);
  return std::string("Rimlo ") + text + ".mp4";
}

// From (10, 10), a move to (13, 13) gives 3 on both axes and starts nothing, although the distance
// is about 4.2; a move to (13.5, 10) does start a drag.
bool startsDrag(QPointF start, QPointF now, double threshold) {
  return std::abs(now.x() - start.x()) > threshold || std::abs(now.y() - start.y()) > threshold;
}

// With the origin at the bottom left, y() is the bottom edge. A device window at x 100, 400 wide,
// has its centre at 300, so a window 220 wide starts at x 190, within the device window's width.
QRectF hiddenFrame(const QRectF& deviceFrame, QSizeF size) {
  return {deviceFrame.center().x() - size.width() / 2, deviceFrame.y() + 5, size.width(), size.height()};
}

// For the same device window at x 100, 400 wide, this gives x 520. The y matches hiddenFrame(), so
// going from one frame to the other is a purely horizontal move.
QRectF shownFrame(const QRectF& deviceFrame, QSizeF size) {
  return {deviceFrame.x() + deviceFrame.width() + 20, deviceFrame.y() + 5, size.width(), size.height()};
}

// After 4 s at 0.4 the estimate is 4 / 0.4 - 4 = 6 s and the bar shows; at 0.5 it is 4 s and the
// bar hides. Zero progress after some time gives infinity, which shows the bar, while zero
// progress at zero time gives NaN.
bool isProgressVisible(double elapsedSeconds, double progress) {
  const double estimate = elapsedSeconds / progress - elapsedSeconds;
  return estimate > 5.0;  // NaN compares false
}

}  // namespace recordingwindow

// --- The view

RecordingView::RecordingView(ProjectDocument document, std::shared_ptr<RecordingExportSession> session,
                             QImage thumbnail, const RecordingWindowServices& services, QWidget* parent)
    : QWidget(parent),
      document_(std::move(document)),
      session_(std::move(session)),
      thumbnail_(std::move(thumbnail)),
      services_(services) {
  editButton_ = new QToolButton(this);
  editButton_->setIcon(pencilIcon(QColor(40, 40, 40)));
  editButton_->setIconSize(QSize(16, 16));
  editButton_->setAccessibleName("Edit recording");
  editButton_->setToolTip("Edit this recording");
  editButton_->setAutoRaise(true);
  editButton_->setFixedSize(32, 32);
  editButton_->setStyleSheet(
      "QToolButton { background: rgba(255, 255, 255, 230); border: none; border-radius: 16px; padding: 8px; }");
  connect(editButton_, &QToolButton::clicked, this, &RecordingView::editRecording);

  strip_ = new QWidget(this);
  strip_->setAttribute(Qt::WA_StyledBackground);
  strip_->setStyleSheet("background: rgba(245, 245, 245, 140);");
  progressBar_ = new QProgressBar(strip_);
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(4);
  stripOpacity_ = new QGraphicsOpacityEffect(strip_);
  stripOpacity_->setOpacity(0.0);
  strip_->setGraphicsEffect(stripOpacity_);
  // The animation drives the effect's opacity, which covers the strip together with the bar inside
  // it.
  fade_ = new QPropertyAnimation(stripOpacity_, "opacity", this);
  fade_->setDuration(200);

  // Connected after the widgets are built, because progressChanged() uses the bar, the opacity
  // effect and the fade as soon as a value arrives.
  progressObservation_ = observeOnMain(
      session_->progress(), this, [this](double progress) { progressChanged(progress); }, Replay::currentValue);
  // The export can outlive the view, so its continuation holds a QPointer, which turns null when
  // the view is deleted.
  QPointer<RecordingView> self(this);
  session_->result().then(MainQueue::main(), [self](const Future<void>& result) {
    if (self) self->exportEnded(result);
  });
}

RecordingView::~RecordingView() = default;

QSize RecordingView::sizeHint() const {
  return thumbnail_.isNull() ? QSize(220, 220) : thumbnail_.size();
}

void RecordingView::progressChanged(double progress) {
  // The bar counts in thousandsths, so a progress of 0.1234 becomes 123.
  progressBar_->setValue(static_cast<int>(std::lround(progress * 1000)));
  const double elapsed = std::chrono::duration<double>(services_.now() - session_->exportStarted()).count();
  const bool shown = recordingwindow::isProgressVisible(elapsed, progress);
  // The fade is restarted when the decision flips, not on each progress value; otherwise frequent
  // values would keep setting it back to its start.
  if (shown == progressShown_) return;
  progressShown_ = shown;
  fade_->stop();
  // Starting from the present opacity lets a fade that is reversed halfway go back without a jump.
  fade_->setStartValue(stripOpacity_->opacity());
  fade_->setEndValue(shown ? 1.0 : 0.0);
  fade_->start();
}

void RecordingView::exportEnded(const Future<void>& result) {
  const std::exception_ptr error = result.error();
  if (!error) {
    QPointer<RecordingView> self(this);
    // Success leaves the window up for the completion delay. The complete action is looked up when
    // the timer fires, and the QPointer covers a view that has been deleted by then.
    completion_ = ScopedTimer(services_.clock.scheduleAfter(services_.completionDelay, MainQueue::main(), [self] {
      if (self) completeAction(self)();
    }));
    return;
  }
  // A cancelled export ends quietly: it gets no mark and no report, and no completion is
  // scheduled.
  if (isCancellation(error)) return;
  logger_.error("Error during RecordingView exporting video: %@", describe(error));
  ObservableError::report(error);
  failureMark_ = new QLabel(this);
  failureMark_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
  failureMark_->setToolTip(QString::fromStdString(describe(error)));
  failureMark_->move(6, 6);
  // A child added to a parent that is already visible stays hidden until it is shown explicitly.
  failureMark_->show();
}

// This path does not look at the export, so it can complete the view while the export runs or
// after it has failed. It leaves a pending completion timer alone, so the complete action may be
// called again if the view lives on.
void RecordingView::editRecording() {
  services_.openInEditor(document_);
  completeAction(this)();
}

void RecordingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!thumbnail_.isNull()) painter.drawImage(QPoint(0, 0), thumbnail_);
}

void RecordingView::resizeEvent(QResizeEvent*) {
  editButton_->move(width() - editButton_->width() - 4, 4);
  // With the bar 4 high the strip is 20 high, which leaves 8 above and 8 below the bar. At a width
  // of 220 the bar is 188 wide, and the edit button sits at x 184.
  const int stripHeight = progressBar_->height() + 16;
  strip_->setGeometry(0, height() - stripHeight, width(), stripHeight);
  progressBar_->setGeometry(16, 8, std::max(0, width() - 32), progressBar_->height());
}

// --- The window

RecordingWindow::RecordingWindow(const RecordingWindowServices& services, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), services_(services) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Closing hides the window without deleting it; its Qt parent, when there is one, deletes it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setObjectName("RecordingWindow");
}

RecordingWindow::~RecordingWindow() = default;

// The thumbnail comes first, so if it fails no export has been started. The steps run
// synchronously on the caller's thread, and an exception from any of them passes straight to the
// caller.
RecordingWindow::Prepared RecordingWindow::prepare(const ExternalDeviceRecording& recording,
                                                   const RecordingWindowServices& services,
                                                   const std::shared_ptr<Span>& transaction) {
  std::shared_ptr<Span> thumbnailSpan =
      transaction ? transaction->startChild("recording.thumbnail", "Create preview thumbnail") : nullptr;
  Composition composition = services.makeComposition(recording, recording.deviceFinish());
  std::unique_ptr<CompositionImageGenerator> generator = composition.makeImageGenerator();
  // This bounds the image's size; the thumbnail's real size later becomes the size of the view and
  // the window.
  generator->maximumSize = MediaSize{recordingwindow::kThumbnailMaximum, recordingwindow::kThumbnailMaximum};
  QImage thumbnail = generator->copyImage(MediaTime::zero()).image;
  generator.reset();
  if (thumbnailSpan) thumbnailSpan->finish();

  const std::string filename = recordingwindow::exportFilename(services.now());
  SecurityScopedURL target = RecordingDirectory::resolve(services.recordings);
  target.url /= filename;
  std::shared_ptr<RecordingExportSession> session =
      RecordingExportSession::make(composition, target, transaction, services.exports);
  return Prepared{std::move(composition), std::move(thumbnail), std::move(session)};
}

// The continuation's captures do the keeping: releasing the last session pointer would cancel the
// export, so this copy has to stay until the result is there. The transaction is finished as an
// error for a cancelled export as well as a failed one.
void RecordingWindow::finishTransactionWithExport(const std::shared_ptr<RecordingExportSession>& session,
                                                  const ProjectDocument& document, std::shared_ptr<Span> transaction,
                                                  Executor& executor) {
  // Never the window: a window that goes (with its device window) must not end the export, which
  // is all that is left of the raw movie by then. The document holds the working copy the export
  // reads; the composition's tracks alone do not.
  session->result().then(executor,
                         [session, document, transaction = std::move(transaction)](const Future<void>& result) {
                           // Without a transaction the continuation is still registered, since its
                           // captures keep the session and the document.
                           if (!transaction) return;
                           if (result.error()) {
                             transaction->finish(SpanStatus::internalError);
                           } else {
                             transaction->finish();
                           }
                         });
}

Future<RecordingWindow*> RecordingWindow::open(ProjectDocument document, OnComplete onComplete,
                                               const RecordingWindowServices& services, QWidget* parent) {
  std::shared_ptr<Span> transaction =
      Diagnostics::startTransaction("Recording Export (auto)", "recording.automaticExport");
  QPointer<QWidget> owner(parent);
  // A null owner could mean that no parent was given or that the parent was deleted during the
  // wait. This flag tells the two apart.
  const bool hadParent = parent != nullptr;
  return document.recordingTask().then(
      MainQueue::main(),
      [document, onComplete = std::move(onComplete), &services, transaction, owner,
       hadParent](const Future<ExternalDeviceRecording>& loaded) -> RecordingWindow* {
        const ExternalDeviceRecording& recording = loaded.get();
        // Checked before prepare(), so that no export is started for a window whose parent has
        // gone.
        if (hadParent && !owner) throw CancelledError();
        Prepared prepared = prepare(recording, services, transaction);
        auto* window = new RecordingWindow(services, owner);
        window->thumbnail_ = prepared.thumbnail;
        window->exportSession_ = prepared.session;
        window->view_ = new RecordingView(document, prepared.session, prepared.thumbnail, services, window);
        QPointer<RecordingWindow> weak(window);
        // The action is stored with the window itself, so it refers to the window weakly. The
        // check is made again inside the posted call, because the window may be deleted between
        // the post and its run.
        setCompleteAction(window, [weak, onComplete] {
          // Always later, never inside the view's own call.
          MainQueue::main().post([weak, onComplete] {
            if (weak && onComplete) onComplete(weak.data());
          });
        });
        // The window takes exactly the view's size, and the mask below is cut for that size once;
        // a later resize would need a new mask.
        const QSize size = window->view_->sizeHint();
        window->view_->setGeometry(0, 0, size.width(), size.height());
        window->resize(size);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(0, 0, size.width(), size.height()), recordingwindow::kCornerRadius,
                               recordingwindow::kCornerRadius);
        window->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
        // Until here the session is held by `prepared`, the window and the view. This adds the
        // holder that does not depend on any of them.
        finishTransactionWithExport(prepared.session, document, transaction, services.exports.work);
        return window;
      });
}

// The promise is settled on one of two paths: by the export's result, or by the catch when the
// recording or a step of prepare() fails.
Future<void> RecordingWindow::exportWithoutWindow(ProjectDocument document, const RecordingWindowServices& services) {
  std::shared_ptr<Span> transaction =
      Diagnostics::startTransaction("Recording Export (auto)", "recording.automaticExport");
  Promise<void> done;
  document.recordingTask().then(
      MainQueue::main(), [document, &services, transaction, done](const Future<ExternalDeviceRecording>& loaded) {
        // The future returned by this then() is dropped, so an exception leaving the lambda would
        // not reach the caller, who waits on `done`.
        try {
          Prepared prepared = prepare(loaded.get(), services, transaction);
          finishTransactionWithExport(prepared.session, document, transaction, services.exports.work);
          // The session lives until its export ends.
          prepared.session->result().then(services.exports.work,
                                          [session = prepared.session, done](const Future<void>& result) {
                                            if (auto error = result.error()) {
                                              done.setException(error);
                                            } else {
                                              done.setValue();
                                            }
                                          });
        } catch (...) {
          done.setException(std::current_exception());
        }
      });
  return done.future();
}

// The view does not handle mouse presses, and Qt passes an ignored press on to the parent, so
// pressing the thumbnail arrives here. The edit button takes its own left clicks.
void RecordingWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedAt_ = event->position();
}

void RecordingWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)) return;
  if (!recordingwindow::startsDrag(*pressedAt_, event->position())) return;
  // Forgetting the press lets one press start at most one drag, however far the pointer moves on.
  pressedAt_.reset();
  if (exportSession_ && exportSession_->isCompleted()) {
    startDrag();
    return;
  }
  if (!exportSession_ || waitingForExport_) return;
  // No file promises here: the drag waits for the export while the button stays down.
  waitingForExport_ = true;
  // Override cursors form a stack, so this one needs one matching restore. waitingForExport_
  // decides who does it: whichever of the export's end and the button's release comes first clears
  // the flag and restores.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  QPointer<RecordingWindow> self(this);
  exportSession_->result().then(MainQueue::main(), [self](const Future<void>& result) {
    // Releasing and dragging again leaves two continuations on the same result. The first to run
    // clears the flag, and the second then does nothing.
    if (!self || !self->waitingForExport_) return;
    self->waitingForExport_ = false;
    QApplication::restoreOverrideCursor();
    // The button's state is read afresh, because a drag makes sense only while it is still held.
    // After a failed export the cursor is restored but no drag begins.
    if (!result.error() && (QApplication::mouseButtons() & Qt::LeftButton)) self->startDrag();
  });
}

void RecordingWindow::mouseReleaseEvent(QMouseEvent*) {
  pressedAt_.reset();
  if (waitingForExport_) {
    waitingForExport_ = false;
    QApplication::restoreOverrideCursor();
  }
}

// Needs a session whose movie is already at the target: mouseMoveEvent() calls this after
// isCompleted(), or from the result's continuation when there is no error. exec() runs the drag to
// its end before returning; Qt then disposes of the QDrag, which owns the mime data.
void RecordingWindow::startDrag() {
  auto* drag = new QDrag(this);
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(exportSession_->targetURL().string()))});
  drag->setMimeData(data);
  if (!thumbnail_.isNull())
    drag->setPixmap(QPixmap::fromImage(thumbnail_.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  // Qt tells no drop target inside the application from one outside: copying is what both accept.
  const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
  // IgnoreAction means that nothing accepted the drop, so abandoned drags are not counted.
  if (action != Qt::IgnoreAction) services_.metrics.track(Event::recordingPreviewDropped);
}

}  // namespace rimlo
