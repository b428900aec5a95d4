#include <gtest/gtest.h>

#include <QImage>
#include <chrono>

#include "Rimlo/settings/FolderBookmark.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::XSession;

QRect placeOf(const QString& line) {
  const QStringList fields = line.split(' ');
  return QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt());
}

// How far two pictures of one size are apart: the mean difference of their channels.
double meanDifference(const QImage& a, const QImage& b) {
  double total = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  }
  return total / (3.0 * a.width() * a.height());
}

// A picture a widget drew of itself, at the size it has on the screen.
QImage drawnPicture(const std::filesystem::path& file, QSize size) {
  const QImage drawn(QString::fromStdString(file.string()));
  return drawn.isNull() ? drawn : drawn.scaled(size).convertToFormat(QImage::Format_RGB32);
}

TEST(RecordingPaneOnScreen, TheBookmarkedFolderShowsInThePickerAndItsLossUnderIt) {
  if (const QString missing = XSession::missingProgram({.windowManager = false, .compositor = false});
      !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  test::TemporaryFolder folder;
  const auto exports = folder.path() / "Exports";
  std::filesystem::create_directories(exports);
  std::filesystem::create_directories(folder.path() / "Videos");
  {
    UserDefaults settings{folder.path() / "settings"};
    const SettingsKeys keys;
    keys.enableBeta.write(settings, true);
    keys.recordingExportDirectoryBookmark.write(settings, FolderBookmark::make(exports));
  }
  XSession session;
  ASSERT_TRUE(session.start({.windowManager = false, .compositor = false}));
  auto environment = session.environment();
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
  ChildProcess probe;
  const auto pickerPicture = folder.path() / "picker.png";
  const auto messagePicture = folder.path() / "message.png";
  ASSERT_TRUE(
      probe.start(RIMLO_RECORDING_PANE_PROBE,
                  {QString::fromStdString((folder.path() / "settings").string()),
                   QString::fromStdString((folder.path() / "Videos").string()),
                   QString::fromStdString(pickerPicture.string()), QString::fromStdString(messagePicture.string())},
                  environment));
  const auto picker = probe.waitForLine("picker ", 30000ms);
  ASSERT_TRUE(picker.has_value()) << "the pane did not show";
  EXPECT_TRUE(picker->endsWith(" Exports")) << picker->toStdString();
  const QRect pickerPlace = placeOf(*picker);

  // The picker on the screen is the picker drawn with "Exports".
  const QImage drawn = drawnPicture(pickerPicture, pickerPlace.size());
  ASSERT_FALSE(drawn.isNull());
  const QImage before = session.screenshot(folder.path() / "before.png").convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(before.isNull());
  EXPECT_LT(meanDifference(before.copy(pickerPlace), drawn), 8.0);

  std::filesystem::remove(exports);
  const auto message = probe.waitForLine("message ", 30000ms);
  ASSERT_TRUE(message.has_value()) << "no message after the folder went";
  EXPECT_TRUE(message->contains("\u201cExports\u201d is not available")) << message->toStdString();
  const QRect messagePlace = placeOf(*message);
  EXPECT_GE(messagePlace.top(), pickerPlace.bottom()) << "under the picker";
  const QImage line = drawnPicture(messagePicture, messagePlace.size());
  ASSERT_FALSE(line.isNull());
  EXPECT_GT(meanDifference(before.copy(messagePlace), line), 8.0) << "the line was not there before";
  // The line is on the screen from the next paint after it was said.
  EXPECT_TRUE(test::eventually([&] {
    const QImage shown = session.screenshot(folder.path() / "after.png").convertToFormat(QImage::Format_RGB32);
    return !shown.isNull() && meanDifference(shown.copy(messagePlace), line) < 8.0;
  })) << "the message line is not on the screen";
}

}  // namespace
}  // namespace rimlo
