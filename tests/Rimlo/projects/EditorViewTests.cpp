/*
 * Exercises the editor view in process on freshly made recordings: loading, playing, changing the
 * finish, exporting and composing the background. Tests replace functions in the fixture's shared
 * services to inject failures or hold back placeholder frames, and must do so before the step that
 * calls them. They then wait for a signal or a state and drain the main queue before counting
 * alerts, reports or log lines. The document is declared before the view that works on it, so the
 * view is destroyed first. Playback times can be compared exactly because the fixture's manual
 * clock stands still.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>

#include "Rimlo/projects/EditorView.h"
#include "VidlaneRimlo/compositing/TemplateError.h"
#include "tests/Rimlo/projects/EditorTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

class EditorViewTest : public test::EditorTest {
 protected:
  // A document of a fresh recording, loaded.
  ProjectDocument document(test::RecordedMovieFixtureOptions options = {}) {
    auto made = ProjectDocument::fromRecording(recordMovie(options), environment());
    // EXPECT and not ASSERT, here and in loadedEditor(), because a failing ASSERT returns without
    // a value and these helpers return one.
    EXPECT_TRUE(made.waitFor(60s));
    return made.get();
  }

  // An editor of `doc`, shown, once loaded.
  std::unique_ptr<EditorView> loadedEditor(ProjectDocument& doc) {
    auto view = std::make_unique<EditorView>(doc, services);
    view->resize(640, 480);
    view->show();
    // Ends on either face, loaded or failed. Callers that go on to use editor() rely on the loaded
    // one, since the failed face has no editor.
    EXPECT_TRUE(test::eventually([&] { return view->face() != EditorView::Face::loading; }, 60s));
    return view;
  }
};

// A default-made document has no recording to load, so its recording task holds an error. The view
// keeps the loading face until it is shown, and the expected text comes from the document's own
// error, not from a fixed string.
TEST_F(EditorViewTest, TheEmptyDocumentShowsLoadingFailedWithItsDescriptionReportedOnce) {
  ProjectDocument empty;
  EditorView view(empty, services);
  EXPECT_EQ(view.face(), EditorView::Face::loading);
  view.show();
  ASSERT_TRUE(test::eventually([&] { return view.face() == EditorView::Face::failed; }));
  const auto expected = ObservableError::localizedDescription(empty.recordingTask().error());
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(view.failureText().toStdString(), expected);
  EXPECT_EQ(view.editor(), nullptr);
  // Drained before counting, so that a second report or an alert still waiting on the main queue
  // would be seen.
  drainMainQueue();
  EXPECT_EQ(errorReports(), 1u);
  EXPECT_TRUE(desktop.alerts().empty()) << "the face says it; no alert";
}

// Both failures leave the editor loaded with an empty player and one error report. They differ in
// what else happens: without a composition there is an alert and no opened event, without a player
// item there is an opened event and no alert.
TEST_F(EditorViewTest, ACompositionFailureAlertsAndOpensNothingWhileAPlayerItemFailureOnlyReports) {
  struct Row {
    const char* name;
    bool compositionFails;
    std::size_t alerts;
    std::size_t openedEvents;
    const char* logLine;
  };
  const Row rows[] = {
      {"the composition", true, 1, 0, "Failed to create composition in Editor: "},
      {"the player item", false, 0, 1, "Failed to create editor player item during onAppear: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = document();
    // Cleared after the document is made, so nothing from making it counts. usageEvents() counts
    // log lines, so this also drops the previous row's events.
    log.clear();
    transport->clear();
    // The fixture has already put a small composition here, so it is kept to be restored after the
    // row. The player item function is still the standard one and can be restored by name.
    const auto standard = services.makeComposition;
    if (row.compositionFails) {
      services.makeComposition = [](const ExternalDeviceRecording&, DeviceFinish) -> Composition {
        throw TemplateError(TemplateError::Case::cantConfigureTemplate);
      };
    } else {
      services.makePlayerItem = [](const Composition&) -> std::shared_ptr<CompositionPlayerItem> {
        throw TemplateError(TemplateError::Case::cantConfigureTemplate);
      };
    }
    // Alerts pile up over the rows, so only the increase is compared: 1 - 0 for the first row, 1 -
    // 1 for the second.
    const auto alertsBefore = desktop.alerts().size();
    auto view = loadedEditor(doc);
    ASSERT_EQ(view->face(), EditorView::Face::loaded);
    drainMainQueue();
    EXPECT_EQ(desktop.alerts().size() - alertsBefore, row.alerts);
    if (row.alerts == 1) {
      EXPECT_EQ(desktop.alerts().back().message, "Unexpected Error");
    }
    EXPECT_EQ(view->editor()->player()->currentItem(), nullptr);
    EXPECT_EQ(usageEvents("Recording Editor Opened"), row.openedEvents);
    EXPECT_TRUE(log.contains(row.logLine, "Rimlo/EditorView"));
    EXPECT_EQ(errorReports(), 1u);
    view.reset();
    services.makeComposition = standard;
    services.makePlayerItem = EditorServices::standardPlayerItem;
  }
}

TEST_F(EditorViewTest, AShownEditorPlaysAndTheFinishesAreTheModelsByTheirNames) {
  auto doc = document();
  auto view = loadedEditor(doc);
  ActualEditorView& editor = *view->editor();
  ASSERT_NE(editor.player()->currentItem(), nullptr);
  EXPECT_EQ(editor.player()->rate(), 1.0);
  EXPECT_EQ(usageEvents("Recording Editor Opened"), 1u);
  // The model that the fixture's recordings carry, as the exported event in the export test also
  // shows.
  const auto model = DeviceModel::fromID("iPhone15,2");
  ASSERT_TRUE(model);
  const auto finishes = model->finishes();
  ASSERT_EQ(editor.finishPicker()->count(), static_cast<int>(finishes.size()));
  for (std::size_t i = 0; i < finishes.size(); ++i)
    EXPECT_EQ(editor.finishPicker()->itemText(static_cast<int>(i)).toStdString(),
              std::string(marketingName(finishes[i], *model)));
  // If the document's finish were not among the model's, this would be the end and the expected
  // index would equal the count, which no current index can be, so the test would fail.
  const auto stored = std::find(finishes.begin(), finishes.end(), doc.projectFile.deviceFinish);
  EXPECT_EQ(editor.finishPicker()->currentIndex(), static_cast<int>(stored - finishes.begin()));
  EXPECT_TRUE(test::eventually([&] { return !editor.videoView()->currentFrame().isNull(); }, 20s));
}

// The placeholder frames asked for, answered with a picture at the asked time or with an error.
struct Placeholders {
  // The returned function keeps a pointer to this object, which therefore has to outlive the
  // editor that calls it. The time is noted before the failure is decided, so failed requests
  // count as asked too.
  std::function<Future<CompositionImageGenerator::Image>(const Composition&, MediaTime)> function() {
    return [this](const Composition&, MediaTime time) {
      asked.push_back(time);
      if (fails)
        return makeFailedFuture<CompositionImageGenerator::Image>(
            std::make_exception_ptr(std::runtime_error("no frame there")));
      QImage picture(8, 8, QImage::Format_ARGB32_Premultiplied);
      picture.fill(Qt::magenta);
      return makeReadyFuture(CompositionImageGenerator::Image{picture, time});
    };
  }
  bool fails = false;
  std::vector<MediaTime> asked;
};

// Each row changes the finish from a known position and checks four things: the time asked for the
// placeholder, whether the still frame was seen, where the new item stands and at which rate it
// goes on.
TEST_F(EditorViewTest, AFinishChangeSeeksExactlyBehindThePlaceholderAndResumesAtTheFormerRate) {
  const MediaTime duration(2, 1);
  struct Row {
    const char* name;
    bool playing;
    MediaTime at;
    bool placeholderFails;
    MediaTime asked;  // where the placeholder is taken
    MediaTime lands;  // where the new item plays from
  };
  // The placeholder is asked for 1/30 s ahead, but not beyond the end. From 1/2 that is 16/30;
  // from 2 - 1/60 it would be 2 + 1/60 and becomes 2. The new item starts at the placeholder's
  // time, so the still frame and the first moving one match. When the placeholder fails, the new
  // item starts at the old position, here 1, and not at 1 + 1/30.
  const Row rows[] = {
      {"paused", false, MediaTime(1, 2), false, MediaTime(1, 2) + MediaTime(1, 30), MediaTime(1, 2) + MediaTime(1, 30)},
      {"playing", true, MediaTime(1, 2), false, MediaTime(1, 2) + MediaTime(1, 30), MediaTime(1, 2) + MediaTime(1, 30)},
      {"within the last frame", false, duration - MediaTime(1, 60), false, duration, duration},
      {"without a placeholder", true, MediaTime(1, 1), true, MediaTime(1, 1) + MediaTime(1, 30), MediaTime(1, 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = document();
    Placeholders placeholders;
    placeholders.fails = row.placeholderFails;
    services.placeholderFrame = placeholders.function();
    auto view = loadedEditor(doc);
    ActualEditorView& editor = *view->editor();
    CompositionPlayer& player = *editor.player();
    ASSERT_EQ(player.currentItem()->duration(), duration);
    if (!row.playing) player.pause();
    // Zero tolerance on both sides puts the player exactly at the row's time. The playing rows
    // stay there as well, because the clock does not advance.
    ASSERT_TRUE(player.seek(row.at, MediaTime::zero(), MediaTime::zero()).waitFor(20s));
    const auto before = player.currentItem();
    transport->clear();

    bool covered = false;
    QSignalSpy swapped(&editor, &ActualEditorView::finishSwapped);
    editor.chooseFinish(DeviceFinish::black);
    ASSERT_TRUE(test::eventually(
        [&] {
          // Noted at each poll and kept once true, because the still frame is gone again by the
          // time the swap is complete and could not be checked afterwards.
          covered = covered || editor.placeholder().has_value();
          return swapped.count() == 1;
        },
        20s));
    EXPECT_EQ(doc.projectFile.deviceFinish, DeviceFinish::black);
    // An ASSERT, since the next line reads the first element. It also shows that one change asks
    // for one placeholder.
    ASSERT_EQ(placeholders.asked.size(), 1u);
    EXPECT_EQ(placeholders.asked[0], row.asked);
    EXPECT_EQ(covered, !row.placeholderFails) << "the still frame covers the switch";
    EXPECT_FALSE(editor.placeholder().has_value()) << "and goes once the new item plays";
    EXPECT_NE(player.currentItem(), before);
    EXPECT_EQ(player.rate(), row.playing ? 1.0 : 0.0);
    EXPECT_EQ(player.currentTime(), row.lands) << "the manual clock stands: nothing moved on since";
    EXPECT_EQ(errorReports(), row.placeholderFails ? 1u : 0u);
    if (row.placeholderFails) {
      EXPECT_TRUE(log.contains("Failed to generate editor place holder image: "));
    }
  }
}

// The two placeholders are answered in reverse order. The later choice has to win whichever answer
// comes first, and the late answer to the earlier choice must change nothing.
TEST_F(EditorViewTest, TwoQuickFinishChangesEndOnTheLastFinishChosen) {
  auto doc = document();
  // The first change's placeholder comes only after the second's: its swap is overtaken.
  std::vector<Promise<CompositionImageGenerator::Image>> pending;
  services.placeholderFrame = [&](const Composition&, MediaTime time) {
    // Each request gets a promise of its own in the order of the calls, so index 0 belongs to
    // black and index 1 to blue.
    pending.emplace_back();
    (void)time;
    return pending.back().future();
  };
  std::map<CompositionPlayerItem*, DeviceFinish> finishOf;
  services.makeComposition = [](const ExternalDeviceRecording& recording, DeviceFinish finish) {
    return Composition(recording, makeDeviceFrameLayout(recording, finish, std::nullopt, 96, 1.0 / 3));
  };
  // The item function is handed a composition but no finish, so the test notes the finish here
  // before each step that makes an item. The map can then tell which finish the player ended on.
  DeviceFinish making = DeviceFinish::white;
  services.makePlayerItem = [&](const Composition& composition) {
    auto item = EditorServices::standardPlayerItem(composition);
    finishOf[item.get()] = making;
    return item;
  };
  auto view = loadedEditor(doc);
  ActualEditorView& editor = *view->editor();
  ASSERT_EQ(editor.player()->rate(), 1.0);
  QSignalSpy swapped(&editor, &ActualEditorView::finishSwapped);

  making = DeviceFinish::black;
  editor.chooseFinish(DeviceFinish::black);
  making = DeviceFinish::blue;
  editor.chooseFinish(DeviceFinish::blue);
  // No waiting is needed: each choice asks for its placeholder before chooseFinish() returns.
  ASSERT_EQ(pending.size(), 2u);
  QImage picture(8, 8, QImage::Format_ARGB32_Premultiplied);
  pending[1].setValue({picture, MediaTime::zero()});
  ASSERT_TRUE(test::eventually([&] { return swapped.count() == 1; }, 20s));
  pending[0].setValue({picture, MediaTime::zero()});
  // Drained twice, since a task run by the first drain may itself post another to the main queue.
  drainMainQueue();
  drainMainQueue();
  EXPECT_EQ(swapped.count(), 1) << "the overtaken swap never reached the player";
  EXPECT_EQ(finishOf.at(editor.player()->currentItem().get()), DeviceFinish::blue);
  EXPECT_EQ(doc.projectFile.deviceFinish, DeviceFinish::blue);
  // The second choice arrives while the first swap is unfinished. The rate to resume at must be
  // the one from before both, not whatever the player has in between.
  EXPECT_EQ(editor.player()->rate(), 1.0) << "the rate from before the first change";
}

// Hiding and showing the view replaces the player while a finish change is still waiting for its
// placeholder. The new player must start with no overlay, and the answer that arrives afterwards
// must neither swap its item nor cover it.
TEST_F(EditorViewTest, ShownAgainMidSwapTheNewPlayerPlaysTheNewFinishWithoutTheStillFrame) {
  auto doc = document();
  // Left unanswered until the view has been shown again, which holds the swap halfway.
  Promise<CompositionImageGenerator::Image> placeholder;
  services.placeholderFrame = [&](const Composition&, MediaTime) { return placeholder.future(); };
  auto view = loadedEditor(doc);
  ActualEditorView& editor = *view->editor();
  QSignalSpy swapped(&editor, &ActualEditorView::finishSwapped);
  editor.chooseFinish(DeviceFinish::black);
  QImage picture(8, 8, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::magenta);
  editor.videoView()->setOverlay(picture);  // as the placeholder would stand

  view->hide();
  view->show();
  // Read after the second showing and compared again at the end, to prove that the late
  // placeholder did not replace the player once more.
  CompositionPlayer* fresh = editor.player();
  EXPECT_FALSE(editor.placeholder().has_value());
  EXPECT_EQ(fresh->rate(), 1.0);
  placeholder.setValue({picture, MediaTime(1, 30)});
  drainMainQueue();
  drainMainQueue();
  EXPECT_EQ(swapped.count(), 0) << "the swap was for the player that went";
  EXPECT_FALSE(editor.placeholder().has_value());
  EXPECT_EQ(editor.player(), fresh);
  EXPECT_EQ(usageEvents("Recording Editor Opened"), 2u) << "each showing is an opening";
}

TEST_F(EditorViewTest, AFinishWhoseCompositionFailsIsStillRecordedAndThePreviewKeepsPlaying) {
  auto doc = document();
  auto view = loadedEditor(doc);
  ActualEditorView& editor = *view->editor();
  const auto playing = editor.player()->currentItem();
  // Replaced only after the editor has loaded, so the first composition succeeds and the failure
  // strikes the finish change alone.
  services.makeComposition = [](const ExternalDeviceRecording&, DeviceFinish) -> Composition {
    throw TemplateError(TemplateError::Case::cantConfigureTemplate);
  };
  editor.chooseFinish(DeviceFinish::black);
  drainMainQueue();
  // The choice reaches the document although no composition could be made for it, so the document
  // and the preview differ from here on: black is recorded while the old item plays.
  EXPECT_EQ(doc.projectFile.deviceFinish, DeviceFinish::black);
  EXPECT_EQ(editor.player()->currentItem(), playing);
  EXPECT_EQ(desktop.alerts().size(), 1u);
}

// --- Export

class EditorExportTest : public EditorViewTest {
 protected:
  std::filesystem::path exports() {
    // The local name hides the fixture's member, hence the explicit this. Creating a folder that
    // exists does nothing, so the method can be called repeatedly.
    const auto folder = this->folder.path() / "Exports";
    std::filesystem::create_directories(folder);
    return folder;
  }
  // Presses "Export..." with `answer` from the dialog and waits for the export to end.
  void exportWith(ActualEditorView& editor, SaveDialogResult answer, bool ends = true) {
    // Queued before the export begins, because the scripted dialog takes its answer at the moment
    // it is asked and falls back to a default result when none is queued.
    saveDialog.answerNext(std::move(answer));
    QSignalSpy ended(&editor, &ActualEditorView::exportEnded);
    editor.beginExport();
    // A dialog that fails or is cancelled is passed with ends false, and then only the drain below
    // runs, which delivers the dialog's posted answer. A failing ASSERT here leaves this helper,
    // not the test that called it.
    if (ends) {
      ASSERT_TRUE(test::eventually([&] { return ended.count() == 1; }, 120s));
    }
    drainMainQueue();
  }
};

// Follows one export from the dialog to the usage event. The target already holds a file, so the
// test can tell that it is untouched at the start and replaced at the end.
TEST_F(EditorExportTest, ASuccessfulExportReplacesTheChosenFileAndTellsTheDurationAndModel) {
  test::RecordedMovieFixtureOptions options;
  // The session starts at 100, so an end of 112.5 gives the 12.5 that the usage event must carry.
  options.sessionEnd = MediaTime(1125, 10);  // 12.5 s
  auto doc = document(options);
  auto view = loadedEditor(doc);
  ActualEditorView& editor = *view->editor();
  const auto target = exports() / "Clip.mp4";
  test::writeWholeFile(target, "the user's old clip");

  saveDialog.answerNext({SaveDialogResult::Kind::chosen, target, nullptr});
  QSignalSpy ended(&editor, &ActualEditorView::exportEnded);
  // How the editor stands while the export runs.
  struct Running {
    bool exporting, pickerEnabled, buttonEnabled, progressShown;
    std::string file;
  };
  std::optional<Running> running;
  // The state is copied inside the signal handler, because an export could be over by the time a
  // waiting test looked at the editor. The optional also tells that the signal came.
  QObject::connect(&editor, &ActualEditorView::exportStarted, &editor, [&] {
    running = Running{editor.isExporting(), editor.finishPicker()->isEnabled(), editor.exportButton()->isEnabled(),
                      editor.exportProgress() != nullptr, test::readWholeFile(target)};
  });
  editor.beginExport();
  // The dialog is asked within beginExport() and only its answer is posted, so the request can be
  // examined at once.
  ASSERT_EQ(saveDialog.asked.size(), 1u);
  EXPECT_EQ(saveDialog.asked[0].defaultName, "Rimlo");
  EXPECT_TRUE(saveDialog.asked[0].nameFilters.join(";").contains("*.mp4"));
  EXPECT_TRUE(saveDialog.asked[0].directory.has_value()) << "the recordings folder";
  ASSERT_TRUE(test::eventually([&] { return running.has_value(); }, 20s));
  EXPECT_TRUE(running->exporting);
  EXPECT_FALSE(running->pickerEnabled);
  EXPECT_FALSE(running->buttonEnabled);
  EXPECT_TRUE(running->progressShown);
  EXPECT_EQ(running->file, "the user's old clip") << "unchanged until the export replaces it";
  ASSERT_TRUE(test::eventually([&] { return ended.count() == 1; }, 120s));
  drainMainQueue();

  EXPECT_NE(test::readWholeFile(target), "the user's old clip");
  EXPECT_FALSE(editor.isExporting());
  EXPECT_EQ(editor.exportProgress(), nullptr);
  EXPECT_TRUE(editor.finishPicker()->isEnabled());
  EXPECT_EQ(usageEvents("Recording Exported"), 1u);
  bool told = false;
  // Only lines of the export event decide, and the count above has shown that there is one. Both
  // the duration and the model must be in that same line.
  for (const auto& message : log.messages()) {
    if (message.find("Usage event Recording Exported:") == std::string::npos) continue;
    told = message.find("\"Recording Duration\":12.5") != std::string::npos &&
           message.find("\"External Device Model\":\"iPhone15,2\"") != std::string::npos;
  }
  EXPECT_TRUE(told);
  const auto root = transaction("Export from Editor");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->operation, "recording.editorExport");
  EXPECT_FALSE(root->status.has_value()) << "finished plainly";
  EXPECT_TRUE(desktop.alerts().empty());
}

// The rows share one editor, so the second also shows that an export can be started again after a
// failed one. Each failure must alert, re-enable the picker, finish the transaction, send no usage
// event and keep the existing file.
TEST_F(EditorExportTest, FailuresAlertFinishTheTransactionAndLeaveTheFileAndEditorAsTheyWere) {
  struct Row {
    const char* name;
    SaveDialogResult::Kind kind;
    bool targetFolderMissing;
    std::optional<SpanStatus> status;
    const char* logLine;
  };
  // A failing dialog marks the transaction with an internal error. A failing export leaves the
  // status empty, just as a successful one does, so there the alert, the log line and the error
  // report tell the failure.
  const Row rows[] = {
      {"the dialog", SaveDialogResult::Kind::failed, false, SpanStatus::internalError,
       "File export of ExportPlaceholderDocument failed with error: "},
      {"the export", SaveDialogResult::Kind::chosen, true, std::nullopt, "Failed to export recording from editor: "},
  };
  auto doc = document();
  auto view = loadedEditor(doc);
  ActualEditorView& editor = *view->editor();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    transport->clear();
    log.clear();
    const auto alerts = desktop.alerts().size();
    const auto existing = exports() / "Kept.mp4";
    test::writeWholeFile(existing, "kept");
    // The folder "gone" is never created, so the export has nowhere to put its file. In the other
    // row the target is the existing file itself, which must survive the failed dialog.
    const auto target = row.targetFolderMissing ? exports() / "gone" / "Clip.mp4" : existing;
    const bool ends = row.kind != SaveDialogResult::Kind::failed;
    exportWith(
        editor,
        {row.kind, target,
         row.kind == SaveDialogResult::Kind::failed ? std::make_exception_ptr(std::runtime_error("refused")) : nullptr},
        ends);
    ASSERT_TRUE(test::eventually([&] { return desktop.alerts().size() == alerts + 1; }));
    EXPECT_EQ(desktop.alerts().back().message, "Unexpected Error");
    EXPECT_TRUE(log.contains(row.logLine, "Rimlo/EditorView"));
    EXPECT_FALSE(editor.isExporting());
    EXPECT_TRUE(editor.finishPicker()->isEnabled());
    EXPECT_EQ(test::readWholeFile(existing), "kept");
    EXPECT_EQ(usageEvents("Recording Exported"), 0u);
    // Waited for separately, since the transaction need not have arrived when the alert does.
    ASSERT_TRUE(test::eventually([&] { return transaction("Export from Editor").has_value(); }));
    EXPECT_EQ(transaction("Export from Editor")->status, row.status);
    EXPECT_GE(errorReports(), 1u);
  }
}

// Cancelling is no failure: it leaves no alert and, unlike a failing dialog, not even a
// transaction.
TEST_F(EditorExportTest, ACancelledDialogDoesNothing) {
  auto doc = document();
  auto view = loadedEditor(doc);
  exportWith(*view->editor(), {SaveDialogResult::Kind::cancelled, {}, nullptr}, false);
  drainMainQueue();
  EXPECT_FALSE(transaction("Export from Editor").has_value());
  EXPECT_TRUE(desktop.alerts().empty());
  EXPECT_FALSE(view->editor()->isExporting());
}

}  // namespace
}  // namespace rimlo

namespace rimlo {
namespace {

// The top-left pixel of the standard composition's first frame: the background's, when there is one.
QColor cornerOf(const ExternalDeviceRecording& recording) {
  // Uses the standard composition and not the fixture's small one, because the background picture
  // is looked up there.
  const Composition composition = EditorServices::standardComposition(recording, DeviceFinish::white);
  const auto generator = composition.makeImageGenerator();
  const QImage picture = generator->copyImage(MediaTime::zero()).image;
  return picture.pixelColor(2, 2);
}

// Composes the same recording with the built resources and then with an empty resource folder. The
// folder is read from the environment anew, so changing the variable between two calls is enough.
TEST_F(EditorViewTest, TheBuiltBackgroundLiesBehindTheFrameAndAMissingOneIsSaidOnceAndLeftOut) {
  const auto recording = ExternalDeviceRecording::load(MovieAsset::atPath(recordMovie(), pool)).get();
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  const QColor built = cornerOf(recording);
  EXPECT_GT(built.lightness(), 180) << "the light gradient";
  EXPECT_EQ(built.alpha(), 255);
  EXPECT_FALSE(log.contains("SonomaLightResized is missing"));

  const test::TemporaryFolder empty;
  setenv("RIMLO_RESOURCE_DIR", empty.path().c_str(), 1);
  const QColor without = cornerOf(recording);
  // A second composition without the picture: the count at the end must still be one, so the
  // message is not repeated for each composition.
  EXPECT_NO_THROW(cornerOf(recording));
  // The environment belongs to the whole process, so the built folder is put back for the tests
  // that run after this one.
  setenv("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR, 1);
  // Lightness runs from 0 to 255. The gradient lies above 180, while a corner with nothing drawn
  // on it reads as black, so the two limits leave a wide gap.
  EXPECT_LT(without.lightness(), 60) << "nothing behind the frame";
  EXPECT_EQ(log.count("The background picture SonomaLightResized is missing; composing without background."), 1u);
}

}  // namespace
}  // namespace rimlo
