#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <fstream>

#include "Rimlo/settings/recording/DirectoryPicker.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using Mode = DirectoryPicker::Mode;

TEST(DirectoryPickerTest, ParentDirectoriesRunFromTheFolderToTheRoot) {
  struct Case {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"/home/ana/Videos/Exports", {"/home/ana/Videos/Exports", "/home/ana/Videos", "/home/ana", "/home", "/"}},
      {"/home/ana/", {"/home/ana", "/home", "/"}},
      {"/", {"/"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(DirectoryPicker::parentDirectories(c.folder), c.expected);
  }
}

std::vector<QString> rowTexts(const QComboBox& box) {
  std::vector<QString> texts;
  for (int row = 0; row < box.count(); ++row) {
    const bool separator = box.itemData(row, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
    texts.push_back(separator ? QStringLiteral("---") : box.itemText(row));
  }
  return texts;
}

class DirectoryPickerFixture : public ::testing::Test {
 protected:
  DirectoryPickerFixture() {
    deep = folder.path() / "one" / "two" / "three";
    std::filesystem::create_directories(deep);
  }

  // A dialog that answers when the test says, keeping what it was opened with.
  DirectoryPicker::OpenPanel fakePanel() {
    return [this](const OpenPanelOptions& options, std::function<void(const OpenPanelResult&)> completion) {
      opened.push_back(options);
      allowedInside.push_back(NSOpenPanelAllowed);
      pending = std::move(completion);
    };
  }
  void answer(OpenPanelResponse response, std::vector<std::filesystem::path> urls) {
    ASSERT_TRUE(pending);
    auto completion = std::move(pending);
    pending = nullptr;
    completion(OpenPanelResult{response, std::move(urls)});
  }
  // Every folder the picker tells of.
  static std::shared_ptr<std::vector<std::filesystem::path>> told(DirectoryPicker& picker) {
    auto folders = std::make_shared<std::vector<std::filesystem::path>>();
    QObject::connect(&picker, &DirectoryPicker::selectionChanged, &picker,
                     [folders](const std::filesystem::path& chosen) { folders->push_back(chosen); });
    return folders;
  }
  int row(const DirectoryPicker& picker, const QString& text) { return picker.findText(text); }

  test::TemporaryFolder folder;
  std::filesystem::path deep;
  std::vector<OpenPanelOptions> opened;
  std::vector<bool> allowedInside;
  std::function<void(const OpenPanelResult&)> pending;
};

TEST_F(DirectoryPickerFixture, TheMenuListsTheFolderItsParentsADividerAndChoose) {
  DirectoryPicker picker(nullptr, fakePanel());
  EXPECT_EQ(rowTexts(picker), (std::vector<QString>{"No selection", "---", "Choose..."}));
  EXPECT_EQ(picker.currentText(), "No selection");
  EXPECT_EQ(picker.mode(), Mode::empty());

  picker.setSelection(deep);
  std::vector<QString> expected;
  for (const auto& parent : DirectoryPicker::parentDirectories(deep)) {
    expected.push_back(parent == "/" ? QString("/") : QString::fromStdString(parent.filename().string()));
  }
  expected.insert(expected.end(), {"---", "Choose..."});
  EXPECT_EQ(rowTexts(picker), expected);
  EXPECT_EQ(picker.currentText(), "three");
  EXPECT_EQ(picker.mode(), Mode::directory(deep));
  for (int index = 0; index + 2 < picker.count(); ++index) {
    const QIcon icon = picker.itemIcon(index);
    ASSERT_FALSE(icon.isNull()) << index;
    const QSize size = icon.availableSizes().value(0);
    EXPECT_LE(size.width(), 17) << index;
    EXPECT_LE(size.height(), 17) << index;
  }

  // Picking a parent makes it the folder and drops the deeper rows.
  const auto changed = told(picker);
  emit picker.activated(row(picker, "one"));
  EXPECT_EQ(*changed, std::vector<std::filesystem::path>{folder.path() / "one"});
  EXPECT_EQ(picker.selection(), folder.path() / "one");
  EXPECT_EQ(picker.itemText(0), "one");
  EXPECT_EQ(picker.currentText(), "one");
  // The folder already chosen again is no change.
  emit picker.activated(0);
  EXPECT_EQ(changed->size(), 1u);
}

TEST_F(DirectoryPickerFixture, OnlyAnAcceptedDialogWithAFolderChangesTheSelection) {
  DirectoryPicker picker(nullptr, fakePanel());
  picker.setSelection(deep);
  const auto changed = told(picker);
  const int choose = row(picker, "Choose...");

  struct Case {
    const char* name;
    OpenPanelResponse response;
    std::vector<std::filesystem::path> urls;
  };
  const Case refusals[] = {
      {"cancelled", OpenPanelResponse::cancel, {}},
      {"accepted without a folder", OpenPanelResponse::ok, {}},
      {"cancelled, a folder reported anyway", OpenPanelResponse::cancel, {folder.path()}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto before = opened.size();
    emit picker.activated(choose);
    ASSERT_EQ(opened.size(), before + 1) << "Choose... opened no dialog";
    EXPECT_EQ(picker.mode(), Mode::choose());
    EXPECT_EQ(picker.currentText(), "Choose...");
    answer(c.response, c.urls);
    EXPECT_EQ(picker.mode(), Mode::directory(deep));
    EXPECT_EQ(picker.currentText(), "three");
    EXPECT_EQ(picker.selection(), deep);
  }
  EXPECT_TRUE(changed->empty());

  emit picker.activated(choose);
  answer(OpenPanelResponse::ok, {folder.path() / "one" / "two"});
  EXPECT_EQ(picker.selection(), folder.path() / "one" / "two");
  EXPECT_EQ(picker.mode(), Mode::directory(folder.path() / "one" / "two"));
  EXPECT_EQ(changed->size(), 1u);

  // One folder, no files, at the selection; the gate open only inside the begin call.
  const auto& options = opened.back();
  EXPECT_FALSE(options.canChooseFiles);
  EXPECT_TRUE(options.canChooseDirectories);
  EXPECT_FALSE(options.allowsMultipleSelection);
  EXPECT_EQ(options.directory, deep);
  for (bool allowed : allowedInside) EXPECT_TRUE(allowed);
  EXPECT_FALSE(NSOpenPanelAllowed);

  // A dialog answering after its picker went changes nothing and does not crash.
  auto gone = std::make_unique<DirectoryPicker>(nullptr, fakePanel());
  gone->chooseDirectory();
  EXPECT_EQ(opened.back().directory, std::filesystem::path());
  gone.reset();
  answer(OpenPanelResponse::ok, {folder.path()});
}

TEST_F(DirectoryPickerFixture, TheRealDialogOpensWithoutBlockingAndGivesTheFolderAccepted) {
  DirectoryPicker picker;
  picker.setSelection(deep);
  picker.chooseDirectory();
  EXPECT_FALSE(NSOpenPanelAllowed);
  QFileDialog* dialog = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* candidate = qobject_cast<QFileDialog*>(widget); candidate && candidate->isVisible()) dialog = candidate;
  }
  ASSERT_NE(dialog, nullptr) << "the dialog is not open after the call returned";
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(picker.selection(), deep);
  const auto target = folder.path() / "one";
  dialog->setDirectory(QString::fromStdString(target.string()));
  static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept(), through its public base
  EXPECT_EQ(picker.selection(), target);
  EXPECT_EQ(picker.mode(), Mode::directory(target));
}

TEST_F(DirectoryPickerFixture, ADropChoosesTheFirstLocalFolder) {
  const auto file = folder.path() / "notes.txt";
  std::ofstream(file) << "x";
  const auto url = [](const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
  };
  struct Case {
    const char* name;
    QList<QUrl> urls;
    std::optional<std::filesystem::path> chosen;
  };
  const Case cases[] = {
      {"a file, then a folder", {url(file), url(deep)}, deep},
      {"only files", {url(file), url(file)}, std::nullopt},
      {"a remote folder", {QUrl("https://example.com/folder/")}, std::nullopt},
      {"a folder without a trailing slash", {url(folder.path() / "one")}, folder.path() / "one"},
      {"a folder with one",
       {QUrl::fromLocalFile(QString::fromStdString((folder.path() / "one" / "two").string() + "/"))},
       folder.path() / "one" / "two"},
      {"a missing folder", {url(folder.path() / "gone")}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirectoryPicker picker(nullptr, fakePanel());
    picker.setSelection(folder.path());
    QMimeData mime;
    mime.setUrls(c.urls);
    QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&picker, &enter);
    EXPECT_EQ(enter.isAccepted(), c.chosen.has_value());
    QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&picker, &drop);
    EXPECT_EQ(drop.isAccepted(), c.chosen.has_value());
    EXPECT_EQ(picker.selection(), c.chosen.value_or(folder.path()));
  }
}

}  // namespace
}  // namespace rimlo
