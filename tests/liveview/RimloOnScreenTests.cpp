#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// A child process that is killed by its process id when the test ends, whatever happened.
class ChildProcess {
 public:
  ~ChildProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();  // SIGKILL to exactly this pid
      process_.waitForFinished(5000);
    }
  }
  bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(program, arguments);
    return process_.waitForStarted(5000);
  }
  bool isRunning() const { return process_.state() == QProcess::Running; }
  qint64 pid() const { return process_.processId(); }

 private:
  QProcess process_;
};

QImage screenshot(const QString& display, const std::filesystem::path& file) {
  QProcess import;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display);
  import.setProcessEnvironment(environment);
  import.start("import", {"-window", "root", QString::fromStdString("png:" + file.string())});
  if (!import.waitForFinished(10000) || import.exitCode() != 0) return {};
  return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

// The bounding box of everything that is not the black root window.
QRect windowBox(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); y += 2) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); x += 2) {
      if ((row[x] & 0xffffff) != 0) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

int differingPixels(const QImage& a, const QImage& b, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
  }
  return count;
}

// The README's run command, on a virtual X server: the simulated iPhone shows live in its frame.
TEST(RimloOnScreen, ShowsTheSimulatedPhoneLiveInsideItsFrame) {
  for (const char* tool : {"Xvfb", "import"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  }
  rimlo::test::TemporaryFolder folder;
  int number = 90 + static_cast<int>(getpid() % 400);
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const QString display = QStringLiteral(":%1").arg(number);

  ChildProcess server;
  ASSERT_TRUE(server.start("Xvfb", {display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                           QProcessEnvironment::systemEnvironment()));
  ASSERT_TRUE(rimlo::test::eventually(
      [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); }, 10000ms));

  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("RIMLO_VIRTUAL_DEVICES", "iPhone15,2:blue");
  environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
  environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
  environment.remove("RIMLO_TEST");
  ChildProcess rimlo;
  ASSERT_TRUE(rimlo.start(RIMLO_EXECUTABLE, {}, environment));

  // Wait for the window, then for its screen to fill with the phone's picture.
  QImage first;
  QRect box;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(rimlo.isRunning()) << "rimlo ended early";
    first = screenshot(display, folder.path() / "first.png");
    ASSERT_FALSE(first.isNull()) << "no screenshot";
    box = windowBox(first);
    // The live picture is colourful; the empty screen is black.
    if (box.width() > 100 && box.height() > 200) {
      const QRgb centre = first.pixel(box.center());
      if (qRed(centre) + qGreen(centre) + qBlue(centre) > 120) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GT(box.width(), 100);
  std::this_thread::sleep_for(400ms);  // the picture moves on: a clock, a counter, a bouncing square
  const QImage second = screenshot(display, folder.path() / "second.png");
  ASSERT_EQ(second.size(), first.size());

  // Inside the screen opening (well inside the frame) the content moves.
  const QRect screen = box.adjusted(box.width() / 8, box.height() / 12, -box.width() / 8, -box.height() / 12);
  const int moved = differingPixels(first, second, screen);
  EXPECT_GT(moved, 50);
  RecordProperty("movedPixels", moved);
  const QRgb centre = second.pixel(screen.center());
  EXPECT_GT(qRed(centre) + qGreen(centre) + qBlue(centre), 120) << "the screen shows no picture";

  // Around it the frame stands still: a band along the left and right edges of the frame.
  const QRect leftBand(box.left() + box.width() / 100, box.top() + box.height() / 5, 3, box.height() * 3 / 5);
  const QRect rightBand(box.right() - box.width() / 100 - 3, box.top() + box.height() / 5, 3, box.height() * 3 / 5);
  EXPECT_EQ(differingPixels(first, second, leftBand), 0);
  EXPECT_EQ(differingPixels(first, second, rightBand), 0);
  // And it is not the picture's colour.
  const QRgb band = second.pixel(leftBand.center());
  EXPECT_NE(band & 0xffffff, centre & 0xffffff);
}

}  // namespace
