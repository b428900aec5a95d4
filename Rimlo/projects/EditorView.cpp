/*
 * Loads a document's recording, previews it in the chosen device finish and exports it as a movie.
 * EditorView waits for the recording, then shows either an error text or an ActualEditorView.
 * There a finish choice is written to the document's record first, and the signal that follows
 * both rebuilds the preview and travels up through EditorView. A rebuild is a chain of main-queue
 * steps that compare swapGeneration_, so a newer choice or a new player stops an older chain.
 * Preview and export both take their composition from makeComposition() with the record's current
 * finish. exportSession_ holds the running export and doubles as the busy flag.
 */
#include "Rimlo/projects/EditorView.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <atomic>

#include "Rimlo/interface/ImageResources.h"
#include "Rimlo/projects/DeviceFrameLayout.h"
#include "Rimlo/projects/RecordingDirectory.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/signals/ObserveOnMain.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {

namespace {

constexpr double kTemplateSize = 1080.0;
constexpr double kPaddingScale = 1.0 / 3.0;
// Used twice for a finish change: the still frame is asked for this far ahead of the playhead, and
// the generator may return one up to this much later again. With the playhead at 2 s, the request
// is for about 2.033 s and a frame up to about 2.067 s is accepted.
const MediaTime kPlaceholderLookAhead(1, 30);

const Logger& editorLogger() {
  static const Logger instance = Logger::app("Rimlo/EditorView");
  return instance;
}

std::string describe(std::exception_ptr error) {
  return ObservableError::localizedDescription(error);
}

}  // namespace

// --- Services

Composition EditorServices::standardComposition(const ExternalDeviceRecording& recording, DeviceFinish finish) {
  // Stays empty when the picture can't be loaded; the layout is then made without a background
  // rather than failing the composition.
  std::optional<QImage> background;
  const QImage picture = ImageResources::image(ImageResources::sonomaLightResized);
  if (!picture.isNull()) {
    background = picture;
  } else {
    static std::atomic<bool> said{false};
    // exchange() returns the previous value, so just the first caller in the process sees false
    // and logs. Compositions are made again for each finish change and export, which would
    // otherwise repeat the line.
    if (!said.exchange(true))
      editorLogger().error("The background picture %{public}s is missing; composing without background.",
                           std::string(ImageResources::sonomaLightResized.name));
  }
  return Composition(recording, makeDeviceFrameLayout(recording, finish, background, kTemplateSize, kPaddingScale));
}

std::shared_ptr<CompositionPlayerItem> EditorServices::standardPlayerItem(const Composition& composition) {
  return std::shared_ptr<CompositionPlayerItem>(composition.makePlayerItem());
}

Future<CompositionImageGenerator::Image> EditorServices::standardPlaceholderFrame(const Composition& composition,
                                                                                  MediaTime time) {
  // Shared ownership lets the continuation below hold its own reference after this function has
  // returned.
  std::shared_ptr<CompositionImageGenerator> generator = composition.makeImageGenerator();
  generator->requestedTimeToleranceBefore = MediaTime::zero();
  generator->requestedTimeToleranceAfter = kPlaceholderLookAhead;
  Future<CompositionImageGenerator::Image> frame = generator->generateImage(time);
  // The generator lives until its frame is there, and goes on the main queue, never inside its own task.
  frame.then(MainQueue::main(), [generator](const Future<CompositionImageGenerator::Image>&) {});
  return frame;
}

// --- Export progress

ExportProgress::ExportProgress(std::shared_ptr<RecordingExportSession> session, QWidget* parent)
    : QProgressBar(parent), session_(std::move(session)) {
  // QProgressBar counts in whole numbers, so the fraction is shown in thousandths: 0.25 becomes
  // 250.
  setRange(0, 1000);
  setTextVisible(false);
  setContentsMargins(2, 0, 2, 0);
  progress_ = observeOnMain(
      session_->progress(), this, [this](double value) { setValue(static_cast<int>(value * 1000)); },
      Replay::currentValue);
}

// --- The editor proper

ActualEditorView::ActualEditorView(ExternalDeviceRecording recording, ProjectDocument& document,
                                   EditorServices& services, QWidget* parent)
    : QWidget(parent), recording_(std::move(recording)), document_(document), services_(services) {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  row_ = new QWidget(this);
  outer->addWidget(row_);
  auto* row = new QHBoxLayout(row_);
  video_ = new CompositionVideoWidget(row_);
  row->addWidget(video_, 1);

  auto* panel = new QWidget(row_);
  auto* column = new QVBoxLayout(panel);
  auto* label = new QLabel(tr("Device Rimlo"), panel);
  picker_ = new QComboBox(panel);
  // finishes_ and the picker's items are filled in the same order, so a picker index is also an
  // index into finishes_. Sorting or filtering one without the other would select the wrong
  // finish.
  finishes_ = recording_.deviceModel().finishes();
  for (DeviceFinish finish : finishes_)
    picker_->addItem(QString::fromUtf8(std::string(marketingName(finish, recording_.deviceModel())).c_str()));
  const auto stored = std::find(finishes_.begin(), finishes_.end(), document_.projectFile.deviceFinish);
  // A stored finish that this model doesn't offer gives -1, which leaves the picker with nothing
  // selected; the record itself is not altered.
  picker_->setCurrentIndex(stored == finishes_.end() ? -1 : static_cast<int>(stored - finishes_.begin()));
  column->addWidget(label);
  column->addWidget(picker_);
  column->addStretch(1);
  exportButton_ = new QPushButton(tr("Export..."), panel);
  exportButton_->setMinimumHeight(exportButton_->sizeHint().height() + 16);
  exportButton_->setDefault(true);
  column->addWidget(exportButton_);
  row->addWidget(panel);

  alert_ = new ErrorAlert(tr("Unexpected Error"), error_, services_.desktop, this);

  // `activated` is sent for the user's choices but not for setCurrentIndex(), so chooseFinish()
  // can move the picker without calling itself again.
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(finishes_.size())) chooseFinish(finishes_[index]);
  });
  connect(exportButton_, &QPushButton::clicked, this, &ActualEditorView::beginExport);
  connect(video_, &CompositionVideoWidget::appeared, this, &ActualEditorView::showPlayer);
  // The view listens to its own signal, so whatever emits projectFileChanged after changing the
  // record also gets the preview rebuilt. This connection is made in the constructor, ahead of any
  // outside one, and so runs first.
  connect(this, &ActualEditorView::projectFileChanged, this, &ActualEditorView::projectFileUpdated);
  // The view's player until the video comes on screen: one with no item.
  player_ = std::make_unique<CompositionPlayer>(services_.playerClock, services_.playerOptions);
  player_->setFrameHandler(video_->frameHandler());
  video_->setPlayer(player_.get());
}

ActualEditorView::~ActualEditorView() {
  // The widget holds a bare pointer to the player and, as a child, is destroyed after the members.
  // It has to let go before the player is deleted.
  video_->setPlayer(nullptr);
  player_.reset();
}

// Logs, reports and shows the failure here, so callers just test the result and stop; handling it
// again would report the same error twice.
std::optional<Composition> ActualEditorView::makeComposition(DeviceFinish finish) {
  try {
    return services_.makeComposition(recording_, finish);
  } catch (...) {
    const auto error = std::current_exception();
    logger_.error("Failed to create composition in Editor: %@", describe(error));
    ObservableError::report(error);
    error_.setError(error);
    return std::nullopt;
  }
}

void ActualEditorView::showPlayer() {
  // A swap still running was for the player that goes now: it stops, and its still frame with it.
  ++swapGeneration_;
  rateBeforeSwap_.reset();
  video_->setOverlay(std::nullopt);
  if (const auto composition = makeComposition(document_.projectFile.deviceFinish)) {
    try {
      // Made before the old player is touched: if this throws, the view keeps the player it had.
      auto item = services_.makePlayerItem(*composition);
      // Assigning player_ below destroys the old player, so the widget must be detached first. It
      // gets the new one once that has its frame handler and item.
      video_->setPlayer(nullptr);
      player_ = std::make_unique<CompositionPlayer>(services_.playerClock, services_.playerOptions);
      player_->setFrameHandler(video_->frameHandler());
      player_->replaceCurrentItem(std::move(item));
      player_->play();
      video_->setPlayer(player_.get());
    } catch (...) {
      const auto error = std::current_exception();
      logger_.error("Failed to create editor player item during onAppear: %{public}@", describe(error));
      ObservableError::report(error);
    }
    // Counted when a composition could be made, even if the player item then failed, and again
    // each time the video appears.
    services_.metrics.track(Event::recordingEditorOpened);
  }
}

// Also serves callers other than the picker, which is why it moves the selection itself. Choosing
// the finish already in the record returns early, so it neither marks the document edited nor
// restarts the preview.
void ActualEditorView::chooseFinish(DeviceFinish finish) {
  const auto index = std::find(finishes_.begin(), finishes_.end(), finish);
  if (index != finishes_.end()) picker_->setCurrentIndex(static_cast<int>(index - finishes_.begin()));
  if (document_.projectFile.deviceFinish == finish) return;
  // The record must change before the signal, because projectFileUpdated() reads the finish from
  // the record and not from an argument.
  document_.projectFile.deviceFinish = finish;
  emit projectFileChanged();
}

// Changes the finish without a visible gap: pause, cover the video with a still frame in the new
// finish, seek the new item to that frame's time, swap it in, preroll, restore the rate and
// uncover. Each asynchronous step checks first that it still belongs to the newest swap.
void ActualEditorView::projectFileUpdated() {
  const auto composition = makeComposition(document_.projectFile.deviceFinish);
  if (!composition) return;
  // Taken only once the composition exists, so a finish that can't be composed leaves a swap
  // already running undisturbed.
  const std::uint64_t generation = ++swapGeneration_;
  std::shared_ptr<CompositionPlayerItem> item;
  try {
    item = services_.makePlayerItem(*composition);
  } catch (...) {
    const auto error = std::current_exception();
    logger_.error("Failed to create editor player item during project file update: %{public}@", describe(error));
    ObservableError::report(error);
    return;
  }
  // The later steps carry this bare pointer but compare it with player_ before using it, since
  // showPlayer() may have replaced and destroyed the player in the meantime.
  CompositionPlayer* player = player_.get();
  // A swap that overtakes another keeps the rate the player had before the first one paused it.
  const double rate = rateBeforeSwap_.value_or(player->rate());
  rateBeforeSwap_ = rate;
  player->pause();
  // Read after the pause, so the playhead doesn't run on while the still frame is prepared.
  const MediaTime t = player->currentTime();
  const auto current = player->currentItem();
  const MediaTime d = current ? current->duration() : t;
  // The lesser of the end and the playhead plus 1/30 s. At 2 s of a 10 s item this is about 2.033
  // s; at 9.99 s it is 10 s. Without a current item d equals t, so the request is for t itself.
  const MediaTime at = d < t + kPlaceholderLookAhead ? d : t + kPlaceholderLookAhead;

  QPointer<ActualEditorView> self(this);
  // Steps after the placeholder: the exact seek of the new item, the swap, the preroll, the rate.
  auto swap = [self, generation, item, rate, player](MediaTime seekTime) {
    // Zero tolerance on both sides makes the new item start at exactly seekTime. A looser seek
    // could land on another frame than the still one, and the picture would jump when the overlay
    // goes.
    item->seek(seekTime, MediaTime::zero(), MediaTime::zero())
        .then(MainQueue::main(), [self, generation, item, rate, player](const Future<bool>&) {
          // The seek completes on a decoding thread; the player is touched only here, on the main queue.
          if (!self || self->swapGeneration_ != generation || self->player_.get() != player) return;
          player->replaceCurrentItem(item);
          player->preroll(1.0).then(MainQueue::main(), [self, generation, rate, player](const Future<bool>&) {
            if (!self || self->swapGeneration_ != generation || self->player_.get() != player) return;
            // The rate is set only after the preroll has finished. The stored rate is then
            // dropped, so the next swap reads the player's own rate again, and the overlay goes
            // last of all that hides the change.
            player->setRate(rate);
            self->rateBeforeSwap_.reset();
            self->video_->setOverlay(std::nullopt);
            self->video_->setPlayer(player);
            emit self->finishSwapped();
          });
        });
  };

  Future<CompositionImageGenerator::Image> frame;
  try {
    frame = services_.placeholderFrame(*composition, at);
  } catch (...) {
    const auto error = std::current_exception();
    logger_.error("Failed to generate editor place holder image: %{public}@", describe(error));
    ObservableError::report(error);
    // The still frame is a nicety: when it can't even be requested, the swap goes ahead from the
    // paused playhead without an overlay.
    swap(t);
    return;
  }
  frame.then(MainQueue::main(), [self, generation, t, swap](const Future<CompositionImageGenerator::Image>& result) {
    if (!self || self->swapGeneration_ != generation) return;
    MediaTime seekTime = t;
    try {
      const auto& image = result.get();
      self->video_->setOverlay(image.image);
      // The generator may return a frame later than the one asked for, so the seek uses the time
      // of the frame really shown. If no frame came, seekTime is still t and the swap goes on all
      // the same.
      seekTime = image.actualTime;
    } catch (...) {
      const auto error = std::current_exception();
      self->logger_.error("Failed to generate editor place holder image: %{public}@", describe(error));
      ObservableError::report(error);
    }
    swap(seekTime);
  });
}

void ActualEditorView::beginExport() {
  // One export at a time: exportSession_ and progress_ have room for a single one.
  if (isExporting()) return;
  SaveDialogOptions options;
  options.title = tr("Export");
  options.defaultName = QStringLiteral("Rimlo");
  options.defaultSuffix = QStringLiteral("mp4");
  options.nameFilters = {tr("MPEG-4 Movie (*.mp4)")};
  options.identifier = QStringLiteral("EditorExportFileDialog");
  options.parent = this;
  try {
    options.directory = RecordingDirectory::resolve(services_.recordings).url;
  } catch (...) {
    // No default folder: the dialog opens where it likes.
  }
  QPointer<ActualEditorView> self(this);
  services_.saveDialog.begin(options, [self](const SaveDialogResult& result) {
    // Cancelling ends here, before the transaction is started, so it leaves no trace in the
    // diagnostics. A failed dialog does get a transaction, finished as an error.
    if (!self || result.kind == SaveDialogResult::Kind::cancelled) return;
    auto transaction = Diagnostics::startTransaction("Export from Editor", "recording.editorExport");
    if (result.kind == SaveDialogResult::Kind::failed) {
      self->logger_.error("File export of ExportPlaceholderDocument failed with error: %{public}@",
                          describe(result.error));
      self->error_.setError(result.error);
      ObservableError::report(result.error);
      if (transaction) transaction->finish(SpanStatus::internalError);
      return;
    }
    const std::filesystem::path target = result.file;
    // Posted so that the export starts after the dialog's callback has returned. The view can
    // disappear in between; the transaction is then finished here, since nobody else would do it.
    MainQueue::main().post([self, target, transaction] {
      if (self) {
        self->exportTo(target, transaction);
      } else if (transaction) {
        transaction->finish();
      }
    });
  });
}

void ActualEditorView::exportTo(std::filesystem::path target, std::shared_ptr<Span> transaction) {
  // Captures by reference and so may be called only while this method runs. The continuation at
  // the end captures the transaction by value instead.
  auto finishPlainly = [&] {
    if (transaction) transaction->finish();
  };
  // Composed anew from the record, so the movie has the finish chosen now, whatever state the
  // preview's swap is in.
  const auto composition = makeComposition(document_.projectFile.deviceFinish);
  if (!composition) {
    finishPlainly();
    // Listeners get exportEnded even though exportStarted was never sent, here and when the
    // session can't be made; don't count on the two coming in pairs.
    emit exportEnded();
    return;
  }
  try {
    // A throw leaves exportSession_ empty, so isExporting() stays false and the user can try
    // again.
    exportSession_ =
        RecordingExportSession::make(*composition, SecurityScopedURL{target, target}, transaction, services_.exports);
  } catch (...) {
    const auto error = std::current_exception();
    error_.setError(error);
    logger_.error("Failed to export recording from editor: %{public}@", describe(error));
    ObservableError::report(error);
    finishPlainly();
    emit exportEnded();
    return;
  }
  // Disabling the row disables all its children, the finish picker and the export button among
  // them, until finishExport() enables it again.
  row_->setEnabled(false);
  progress_ = new ExportProgress(exportSession_, this);
  // The cast relies on the constructor giving the button's panel a QVBoxLayout; another layout
  // type there would make it undefined behaviour. Inserting at the button's own index puts the bar
  // directly above it, and the layout takes over as the bar's place in the panel.
  static_cast<QVBoxLayout*>(exportButton_->parentWidget()->layout())
      ->insertWidget(exportButton_->parentWidget()->layout()->indexOf(exportButton_), progress_);
  emit exportStarted();
  QPointer<ActualEditorView> self(this);
  // If the view is gone when the result arrives, only the transaction is left to finish; otherwise
  // finishExport() does that along with the clean-up.
  exportSession_->result().then(MainQueue::main(), [self, transaction](const Future<void>& result) {
    if (self) {
      self->finishExport(result, transaction);
    } else if (transaction) {
      transaction->finish();
    }
  });
}

void ActualEditorView::finishExport(const Future<void>& result, const std::shared_ptr<Span>& transaction) {
  const auto error = result.error();
  // The busy state is undone before the outcome is looked at, so success and failure leave the
  // editor equally usable. By the time exportEnded is sent, isExporting() is false and a listener
  // may start another export.
  exportSession_.reset();
  // The bar shares ownership of the session, so it has to go as well before the view has let go of
  // it. Clearing the pointer keeps exportProgress() from returning a deleted widget.
  delete progress_;
  progress_ = nullptr;
  row_->setEnabled(true);
  if (!error) {
    services_.metrics.track(Event::recordingExported,
                            {{Event::Property::recordingDuration, recording_.duration().seconds()},
                             {Event::Property::externalDeviceModel, recording_.deviceModel().id}});
  } else {
    error_.setError(error);
    logger_.error("Failed to export recording from editor: %{public}@", describe(error));
    ObservableError::report(error);
  }
  if (transaction) transaction->finish();
  emit exportEnded();
}

// --- The editor of a document

EditorView::EditorView(ProjectDocument& document, EditorServices& services, QWidget* parent)
    : QWidget(parent), document_(document), services_(services) {
  // Pages are found by position: loading is added first as 0, failed second as 1, and loaded()
  // selects 1 by number. The first widget added to a QStackedLayout becomes the current one, so
  // loading shows without being selected.
  faces_ = new QStackedLayout(this);
  auto* loading = new QWidget(this);
  auto* loadingRow = new QHBoxLayout(loading);
  loadingRow->addStretch(1);
  auto* spinner = new QProgressBar(loading);
  spinner->setRange(0, 0);  // busy
  spinner->setMaximumWidth(48);
  spinner->setTextVisible(false);
  loadingRow->addWidget(spinner);
  loadingRow->addSpacing(8);
  loadingRow->addWidget(new QLabel(tr("Loading..."), loading));
  loadingRow->addStretch(1);
  faces_->addWidget(loading);

  auto* failed = new QWidget(this);
  auto* failedColumn = new QVBoxLayout(failed);
  failedColumn->setSpacing(4);
  failedColumn->addStretch(1);
  auto* heading = new QWidget(failed);
  auto* headingRow = new QHBoxLayout(heading);
  headingRow->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(heading);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  headingRow->addStretch(1);
  headingRow->addWidget(icon);
  headingRow->addWidget(new QLabel(tr("Loading failed."), heading));
  headingRow->addStretch(1);
  failedColumn->addWidget(heading);
  failure_ = new QLabel(failed);
  failure_->setAlignment(Qt::AlignHCenter);
  failure_->setWordWrap(true);
  failure_->setForegroundRole(QPalette::PlaceholderText);  // the dimmed text
  failedColumn->addWidget(failure_);
  failedColumn->addStretch(1);
  faces_->addWidget(failed);

  QPointer<EditorView> self(this);
  // The recording may arrive after the window was closed; the QPointer then makes the result go
  // unused.
  document_.recordingTask().then(MainQueue::main(), [self](const Future<ExternalDeviceRecording>& result) {
    if (self) self->loaded(result);
  });
}

QString EditorView::failureText() const {
  return failure_->text();
}

void EditorView::loaded(const Future<ExternalDeviceRecording>& result) {
  // error() is tested first because get() on a failed result would throw, as the placeholder step
  // of a finish change relies on.
  if (const auto error = result.error()) {
    ObservableError::report(error);
    failure_->setText(QString::fromStdString(describe(error)));
    faces_->setCurrentIndex(1);
    face_ = Face::failed;
  } else {
    // Made only now because its constructor reads the recording's device model to fill the picker.
    editor_ = new ActualEditorView(result.get(), document_, services_, this);
    // Signal to signal: a change made in the inner editor is passed straight on, so an owner can
    // connect before the recording has loaded.
    connect(editor_, &ActualEditorView::projectFileChanged, this, &EditorView::projectFileChanged);
    faces_->addWidget(editor_);
    faces_->setCurrentWidget(editor_);
    face_ = Face::loaded;
  }
  // Sent after face_, the current page and editor_ or the failure text are in place, so a listener
  // can read them at once.
  emit faceChanged();
}

}  // namespace rimlo
