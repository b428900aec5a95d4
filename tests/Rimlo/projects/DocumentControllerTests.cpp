/*
 * Exercises the controller that opens project packages and unsaved recordings in editor windows,
 * with scripted answers standing in for the user. Tests edit through a loaded window's editor,
 * then save or close, and look at the files on disk, the alerts raised and the windows left.
 * Answers must be queued before the call that raises the question.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "Rimlo/projects/DocumentController.h"
#include "tests/Rimlo/projects/EditorTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

class DocumentControllerTest : public test::EditorTest {
 protected:
  // Opening returns a window before its editor is ready, so tests wait for this before they reach
  // for editor(). The generous limit leaves time for loading the movie.
  static bool loaded(EditorWindow* window) {
    return test::eventually([&] { return window->editorView()->face() == EditorView::Face::loaded; }, 60s);
  }
  // Closes `window` (answering its question with `answer`, if it asks) and waits until it is gone.
  bool closed(EditorWindow* window) {
    // The pointer turns null when the window is deleted, so it can be polled where `window` itself
    // could no longer be touched. If the close is refused, the wait runs out and the result is
    // false.
    QPointer<EditorWindow> watched(window);
    window->close();
    return test::eventually([&] { return watched.isNull(); });
  }

  // As a member of the derived fixture it is built after the base's services and destroyed before
  // them.
  DocumentController controller{services, environment()};
};

TEST_F(DocumentControllerTest, OpeningTwoPackagesGivesTwoWindowsTitledByTheirNames) {
  const auto movie = recordMovie();
  const auto a = makePackage("Alpha", R"({"deviceFinish":"white"})", movie);
  const auto b = makePackage("Beta", R"({"deviceFinish":"black"})", movie);
  EditorWindow* first = controller.openPackage(a);
  EditorWindow* second = controller.openPackage(b);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(controller.windows().size(), 2u);
  // The title keeps Qt's "[*]" placeholder for the modified mark, which is removed before
  // comparing.
  EXPECT_EQ(first->windowTitle().remove("[*]"), "Alpha");
  EXPECT_EQ(second->windowTitle().remove("[*]"), "Beta");
  EXPECT_EQ(first->document().projectFile.deviceFinish, DeviceFinish::white);
  EXPECT_EQ(second->document().projectFile.deviceFinish, DeviceFinish::black);
  EXPECT_EQ(controller.openPackage(a), first) << "an open package raises its window";
  EXPECT_EQ(controller.windows().size(), 2u);

  // A package that cannot be opened gives null and one alert, and leaves the open windows alone.
  EXPECT_EQ(controller.openPackage(folder.path() / "Missing.rimlo"), nullptr);
  ASSERT_EQ(desktop.alerts().size(), 1u);
  EXPECT_EQ(controller.windows().size(), 2u);
}

TEST_F(DocumentControllerTest, SaveWritesTheEditedRecordIntoThePackage) {
  const auto package = makePackage("Saved", R"({"deviceFinish":"white"})", recordMovie());
  // Kept to show that saving rewrites the record and leaves the movie's bytes as they were.
  const auto movieBefore = test::readWholeFile(package / "recording.mov");
  EditorWindow* window = controller.openPackage(package);
  ASSERT_TRUE(loaded(window));
  window->editorView()->editor()->chooseFinish(DeviceFinish::black);
  EXPECT_TRUE(window->isEdited());
  EXPECT_TRUE(window->isWindowModified());
  bool written = false;
  window->save([&](bool ok) { written = ok; });
  // Checked without waiting: the callback has to have run by the time save() returns.
  EXPECT_TRUE(written);
  EXPECT_FALSE(window->isEdited());
  EXPECT_EQ(ProjectFile::decode(test::readWholeFile(package / "project.json")).deviceFinish, DeviceFinish::black);
  EXPECT_EQ(test::readWholeFile(package / "recording.mov"), movieBefore);
  EXPECT_TRUE(closed(window)) << "nothing left to ask";
  EXPECT_TRUE(desktop.alerts().empty());
}

TEST_F(DocumentControllerTest, ClosingAnEditedDocumentAsksAndEachAnswerDoesWhatItSays) {
  auto document = ProjectDocument::fromRecording(recordMovie(), environment());
  ASSERT_TRUE(document.waitFor(60s));
  EditorWindow* window = controller.openInNewWindow(document.get());
  EXPECT_EQ(window->windowTitle().remove("[*]"), "Untitled");
  ASSERT_TRUE(loaded(window));
  const auto workingCopy = window->document().recordingWorkingCopy()->itemReplacementDirectory();
  // Lets go of the test's own hold on the document, which could otherwise keep the working copy
  // alive after the window is gone.
  document = {};
  window->editorView()->editor()->chooseFinish(DeviceFinish::black);

  desktop.answerNext("Cancel");
  window->close();
  drainMainQueue();
  ASSERT_EQ(desktop.alerts().size(), 1u);
  EXPECT_EQ(desktop.alerts()[0].message, "Save changes to this recording?");
  EXPECT_EQ(desktop.alerts()[0].buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
  EXPECT_EQ(controller.windows().size(), 1u) << "Cancel keeps the window";

  // Save on an untitled document asks where first; cancelling that keeps the window too.
  desktop.answerNext("Save");
  // Two answers are needed here: "Save" for the question, then this one for the dialog asking
  // where.
  saveDialog.answerNext({SaveDialogResult::Kind::cancelled, {}, nullptr});
  window->close();
  drainMainQueue();
  ASSERT_EQ(saveDialog.asked.size(), 1u);
  EXPECT_TRUE(saveDialog.asked[0].defaultName.startsWith("Rimlo "));
  EXPECT_TRUE(saveDialog.asked[0].defaultName.endsWith(".rimlo"));
  EXPECT_EQ(controller.windows().size(), 1u);

  desktop.answerNext("Don't Save");
  ASSERT_TRUE(closed(window));
  EXPECT_TRUE(controller.windows().empty());
  // Work still running on the pool may be using the movie, so it finishes before the working copy
  // is expected to vanish.
  pool.waitUntilIdle(std::chrono::seconds(30));
  EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(workingCopy); }, 20s))
      << "the working copy goes with its document";
}

TEST_F(DocumentControllerTest, SavingAnUntitledDocumentWritesANewPackageWhereTheUserChose) {
  auto document = ProjectDocument::fromRecording(recordMovie(), environment());
  ASSERT_TRUE(document.waitFor(60s));
  EditorWindow* window = controller.openInNewWindow(document.get());
  ASSERT_TRUE(loaded(window));
  window->editorView()->editor()->chooseFinish(DeviceFinish::black);
  const auto package = folder.path() / "Chosen.rimlo";
  // With both answers queued, closing the window is enough to run the whole path: question, choice
  // of place, writing, and then the close itself.
  saveDialog.answerNext({SaveDialogResult::Kind::chosen, package, nullptr});
  desktop.answerNext("Save");
  ASSERT_TRUE(closed(window));
  EXPECT_EQ(ProjectFile::decode(test::readWholeFile(package / "project.json")).deviceFinish, DeviceFinish::black);
  EXPECT_TRUE(std::filesystem::is_regular_file(package / "recording.mov"));
}

TEST_F(DocumentControllerTest, ANewUntitledDocumentGetsNoWindow) {
  // The caller gets the document itself and decides about a window; openInNewWindow() is the
  // separate step that makes one.
  const ProjectDocument made = controller.newDocument();
  EXPECT_EQ(made.projectFile.deviceFinish, DeviceFinish::special);
  EXPECT_TRUE(controller.windows().empty());
}

TEST_F(DocumentControllerTest, TheUntitledNameCarriesTheLocalDateAndTime) {
  // A fixed time keeps the result independent of the clock. The single-digit month and day show
  // the padding to two digits, and the time is written with dots instead of colons.
  const QDateTime at(QDate(2024, 1, 2), QTime(10, 11, 12));
  EXPECT_EQ(EditorWindow::untitledPackageName(at), "Rimlo 2024-01-02 at 10.11.12.rimlo");
}

}  // namespace
}  // namespace rimlo
