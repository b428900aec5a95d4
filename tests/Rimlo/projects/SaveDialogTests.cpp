#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include <optional>

#include "Rimlo/projects/SaveDialog.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

// Runs the test from `folder`, and returns to where it was.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

QFileDialog* openFileDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

TEST(QtSaveDialog, TheProposedNameIsChosenWithItsSuffixWhereverTheProgramRuns) {
  struct Row {
    const char* defaultName;
    const char* chosen;
  };
  for (const Row row :
       {Row{"Rimlo", "Rimlo.mp4"}, Row{"Rimlo 2026-12-27 at 03.42.57.mp4", "Rimlo 2026-12-27 at 03.42.57.mp4"}}) {
    SCOPED_TRACE(row.defaultName);
    test::TemporaryFolder folder;
    const auto exports = folder.path() / "Videos";
    std::filesystem::create_directories(exports);
    // The program runs from a folder that holds a folder named as the proposed file.
    std::filesystem::create_directories(folder.path() / "Rimlo");
    ScopedWorkingDirectory here(folder.path());

    QWidget parent;
    QtSaveDialog dialog;
    SaveDialogOptions options;
    options.title = "Export";
    options.defaultName = row.defaultName;
    options.defaultSuffix = "mp4";
    options.nameFilters = {"MPEG-4 Movie (*.mp4)"};
    options.directory = exports;
    options.parent = &parent;
    std::optional<SaveDialogResult> result;
    dialog.begin(options, [&](const SaveDialogResult& answer) { result = answer; });
    QFileDialog* shown = nullptr;
    ASSERT_TRUE(test::eventually([&] { return (shown = openFileDialog()) != nullptr; }));
    QMetaObject::invokeMethod(shown, "accept");
    ASSERT_TRUE(test::eventually([&] { return result.has_value(); }));
    EXPECT_EQ(result->kind, SaveDialogResult::Kind::chosen);
    EXPECT_EQ(result->file, exports / row.chosen);
  }
}

TEST(QtSaveDialog, ACancelledDialogAndOneWhoseParentGoesAnswerCancelledOnce) {
  int answers = 0;
  std::optional<SaveDialogResult> result;
  {
    QWidget parent;
    QtSaveDialog dialog;
    SaveDialogOptions options;
    options.defaultName = "Rimlo";
    options.parent = &parent;
    dialog.begin(options, [&](const SaveDialogResult& answer) {
      ++answers;
      result = answer;
    });
    ASSERT_TRUE(test::eventually([] { return openFileDialog() != nullptr; }));
  }
  ASSERT_TRUE(test::eventually([&] { return result.has_value(); }));
  EXPECT_EQ(result->kind, SaveDialogResult::Kind::cancelled);
  QApplication::processEvents();
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace rimlo
