/*
 * Checks the gate in front of the file dialog. A global flag, read when the panel is begun,
 * decides whether a real dialog appears or the completion gets a cancel at once. The allowed cases
 * raise the flag only around the call, then answer the visible dialog and drain the main queue
 * before counting completions. Whichever way it ends, the completion must run exactly once.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QWidget>
#include <fstream>
#include <memory>

#include "Rimlo/shell/OpenPanelGate.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

QFileDialog* openDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Only visible dialogs count, so one that was answered but not yet deleted is not found again.
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Whether any file dialog exists, shown or not.
bool anyDialog() {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (qobject_cast<QFileDialog*>(widget) != nullptr) return true;
  }
  return false;
}

struct Answers {
  int calls = 0;
  OpenPanelResult last;
  std::function<void(const OpenPanelResult&)> completion() {
    // The closure holds a pointer to this object, so the Answers must outlive the panel it was
    // given to.
    return [this](const OpenPanelResult& result) {
      ++calls;
      last = result;
    };
  }
};

class OpenPanelGateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The flag is global and would leak into the next test. Rejecting hides a dialog, so the loop
    // ends when none is visible.
    NSOpenPanelAllowed = false;
    while (QFileDialog* dialog = openDialog()) dialog->reject();
    drainMainQueue();
  }
  test::TemporaryFolder folder_;
};

TEST_F(OpenPanelGateTest, WhileNotAllowedTheCompletionHasRunWithCancelWhenTheCallReturnsAndNothingIsShown) {
  LogCapture capture;
  Answers answers;
  OpenPanelOptions options;
  options.canChooseFiles = false;
  options.canChooseDirectories = true;
  beginOpenPanel(options, answers.completion());
  // Checked before any drain: the refusal answers inside the call itself. The second count after
  // the drain shows that no other answer was queued.
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(answers.last.response, OpenPanelResponse::cancel);
  EXPECT_TRUE(answers.last.urls.empty());
  EXPECT_FALSE(anyDialog());
  drainMainQueue();
  EXPECT_FALSE(anyDialog());
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(
      capture.count("NSOpenPanelAllowed is false, not opening the open panel completion as if the user cancelled."),
      1u);
  EXPECT_TRUE(capture.contains("Invoking swizzled implementation of NSOpenPanel.begin.", "Rimlo/BlackMagic"));
  EXPECT_FALSE(capture.contains("did forward call"));
}

TEST_F(OpenPanelGateTest, WhileAllowedTheDialogsAnswerArrivesUnchangedAfterTheFlagWentBack) {
  const std::filesystem::path chosen = folder_.path() / "recording.mov";
  // The file has to exist so that the dialog can select it in the folder it opens on.
  std::ofstream(chosen) << "movie";
  struct Case {
    const char* what;
    bool accept;
    OpenPanelResponse response;
    std::vector<std::filesystem::path> urls;
  };
  const std::vector<Case> cases = {
      {"chosen", true, OpenPanelResponse::ok, {chosen}},
      {"cancelled", false, OpenPanelResponse::cancel, {}},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    Answers answers;
    OpenPanelOptions options;
    options.directory = folder_.path();
    NSOpenPanelAllowed = true;
    beginOpenPanel(options, answers.completion());
    // Lowered before the dialog is answered, which shows that the flag matters only at the start
    // and does not turn a later choice into a cancel.
    NSOpenPanelAllowed = false;
    EXPECT_EQ(answers.calls, 0) << c.what << ": the dialog does not wait for its answer";
    EXPECT_TRUE(capture.contains("Swizzled implementation of NSOpenPanel.begin did forward call.")) << c.what;
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr) << c.what;
    if (c.accept) {
      dialog->selectFile(QString::fromStdString(chosen.string()));
      // QFileDialog makes accept() protected, so it is called by name through the meta-object;
      // reject() is public.
      QMetaObject::invokeMethod(dialog, "accept");
    } else {
      dialog->reject();
    }
    drainMainQueue();
    EXPECT_EQ(answers.calls, 1) << c.what;
    EXPECT_EQ(answers.last.response, c.response) << c.what;
    EXPECT_EQ(answers.last.urls, c.urls) << c.what;
  }
}

TEST_F(OpenPanelGateTest, ADialogThatGoesWithItsParentAnswersCancelOnce) {
  auto parent = std::make_unique<QWidget>();
  Answers answers;
  OpenPanelOptions options;
  options.parent = parent.get();
  NSOpenPanelAllowed = true;
  beginOpenPanel(options, answers.completion());
  NSOpenPanelAllowed = false;
  ASSERT_EQ(answers.calls, 0);
  // Deletes the dialog as a child of its parent, with neither accept nor reject called. The caller
  // must still hear a cancel, or it would wait for ever.
  parent.reset();
  drainMainQueue();
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(answers.last.response, OpenPanelResponse::cancel);
}

}  // namespace
}  // namespace rimlo
