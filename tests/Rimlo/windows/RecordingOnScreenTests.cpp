#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using rimlo::test::ChildProcess;
using rimlo::test::XSession;

// How long the record action is left running: the recording's own length.
constexpr auto kRecordingLength = 3s;
// The post-recording window's slide, long enough to be seen half way on a loaded machine.
constexpr int kSlideMs = 2000;

bool isBackdrop(QRgb pixel) {
  return qRed(pixel) > 220 && qGreen(pixel) < 40 && qBlue(pixel) > 220;
}

int difference(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

QString colourText(QRgb pixel) {
  return QString("(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

bool isDark(QRgb pixel) {
  return qRed(pixel) + qGreen(pixel) + qBlue(pixel) < 150;
}

// Whether `pixel` has the tint of `colour` whatever its shading: the same steps from red to green
// and from green to blue, within 12, and not dark.
bool hasTintOf(QRgb pixel, QRgb colour) {
  const auto steps = [](QRgb c) { return std::pair(qRed(c) - qGreen(c), qGreen(c) - qBlue(c)); };
  const auto [a1, a2] = steps(pixel);
  const auto [b1, b2] = steps(colour);
  return !isDark(pixel) && std::abs(a1 - b1) <= 12 && std::abs(a2 - b2) <= 12;
}

// Walking from `from` by `step` at most `count` pixels, as the eye goes out from a phone's screen:
// past the screen, across the dark bezel, and the frame right after it (within two pixels) in the
// tint of `colour`.
bool frameAfterBezel(const QImage& image, QPoint from, QPoint step, int count, QRgb colour) {
  QPoint at = from;
  int left = count;
  while (left > 0 && !isDark(image.pixel(at))) at += step, --left;
  while (left > 0 && isDark(image.pixel(at))) at += step, --left;
  for (int i = 0; i < 2 && left > 0; ++i, at += step, --left) {
    if (hasTintOf(image.pixel(at), colour)) return true;
  }
  return false;
}

// The frame's colour of a phone's window seen from `outside` going in by `step`: past the
// backdrop, the last pixel before the dark bezel (the frame's antialiased rim lies outside it).
QRgb frameColourOf(const QImage& image, QPoint outside, QPoint step, int count) {
  QPoint at = outside;
  for (; count > 0 && isBackdrop(image.pixel(at)); --count) at += step;
  QRgb last = image.pixel(at);
  for (; count > 0 && !isDark(image.pixel(at)); --count, at += step) last = image.pixel(at);
  return last;
}

struct XWindow {
  QRect rect;
  bool viewable = false;
};

// The window as the X server has it, or none when it does not exist (any more).
std::optional<XWindow> xWindow(const XSession& session, const QString& id) {
  const auto output = session.toolOutput("xwininfo", {"-id", id});
  if (!output) return std::nullopt;
  const auto field = [&](const char* name) {
    const QRegularExpression pattern(QString("%1:\\s+(-?\\d+)").arg(QRegularExpression::escape(name)));
    return pattern.match(*output).captured(1).toInt();
  };
  return XWindow{QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")),
                 output->contains("Map State: IsViewable")};
}

// The regular files of `folder` whose names end in `extension`, hidden ones too.
std::vector<fs::path> filesIn(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
  }
  return files;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  return names;
}

// ffprobe's "key=value|key=value" lines, one map per line.
std::vector<std::map<QString, QString>> probeLines(const QString& output) {
  std::vector<std::map<QString, QString>> lines;
  for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
    std::map<QString, QString> fields;
    for (const QString& pair : line.split('|')) {
      const auto equals = pair.indexOf('=');
      if (equals > 0) fields[pair.left(equals)] = pair.mid(equals + 1);
    }
    lines.push_back(std::move(fields));
  }
  return lines;
}

// The whole road of a recording on the shared desktop over a magenta backdrop: the program's own
// device window of a simulated iPhone, its recorder and its post-recording window, writing into the
// test's private cache and Videos folders.
class RecordingOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString missing = XSession::missingProgram(); !missing.isEmpty()) {
      GTEST_SKIP() << missing.toStdString() << " is not installed";
    }
    if (QStandardPaths::findExecutable("ffprobe").isEmpty()) GTEST_SKIP() << "ffprobe is not installed";
    ASSERT_TRUE(session.start());
    fs::create_directories(folder.path() / "config");
    fs::create_directories(videos);
    // Where QStandardPaths finds the Videos folder.
    std::ofstream(folder.path() / "config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << videos.string() << "\"\n";
    environment = session.environment();
    environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
    environment.insert("HOME", path(folder.path() / "home"));
    environment.insert("XDG_CACHE_HOME", path(folder.path() / "cache"));
    environment.insert("XDG_CONFIG_HOME", path(folder.path() / "config"));
    environment.insert("XDG_STATE_HOME", path(folder.path() / "state"));
    environment.insert("XDG_VIDEOS_DIR", path(videos));
    ASSERT_TRUE(backdrop.start(RIMLO_DEVICE_WINDOW_PROBE, {"backdrop"}, environment));
    ASSERT_TRUE(backdrop.waitForLine("backdrop", 30000ms).has_value());
  }

  static QString path(const fs::path& path) { return QString::fromStdString(path.string()); }
  void command(const char* line) { std::ofstream(folder.path() / "commands", std::ios::app) << line << "\n"; }

  // The probe's next event of `kind`; fails the test (and returns none) on an alert first.
  std::optional<QString> event(const QString& kind, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      const auto line = probe.waitForLine("event ", left);
      if (!line) break;
      const QString text = line->mid(6);
      if (text.startsWith(kind)) return text.mid(kind.size()).trimmed();
      if (text.startsWith("alert")) {
        ADD_FAILURE() << "waiting for " << kind.toStdString() << ": " << text.toStdString();
        return std::nullopt;
      }
    }
    ADD_FAILURE() << "no " << kind.toStdString() << " event";
    return std::nullopt;
  }

  // Waits until `condition` holds, looking every 50 ms; false after `timeout`.
  template <typename Condition>
  bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  rimlo::test::TemporaryFolder folder;
  const fs::path videos = folder.path() / "videos";
  const fs::path exports = videos / "Rimlo";
  const fs::path rawMovies = folder.path() / "cache" / "Rimlo" / "Recordings";
  XSession session;
  QProcessEnvironment environment;
  ChildProcess backdrop;
  ChildProcess probe;
};

// Record, then Stop three seconds later: the post-recording window slides out to the right of the
// device window showing the recording inside its frame, the MP4 lands in Videos/Rimlo as HEVC at
// 30 fps with AAC sound, the raw movie goes, and once the view completes the window slides back
// under the device window and closes; the next recording's window replaces it.
TEST_F(RecordingOnScreen, ARecordingEndsInAWindowBesideTheDeviceAndAnMp4InTheVideosFolder) {
  ASSERT_TRUE(probe.start(RIMLO_RECORDING_ROAD_PROBE,
                          {path(folder.path() / "commands"), "1000", QString::number(kSlideMs)}, environment));
  const auto ids = probe.waitForLine("window ", 120000ms);
  ASSERT_TRUE(ids.has_value()) << "the device window never showed the phone";
  const QString deviceId = ids->mid(7);
  ASSERT_TRUE(probe.waitForLine("live ", 5000ms).has_value());
  const auto device = xWindow(session, deviceId);
  ASSERT_TRUE(device.has_value());
  const QRect deviceRect = device->rect;

  // A gold frame stands apart from the phone's screen and its black bezel; the recording carries
  // the finish the window shows.
  const QPoint outside(deviceRect.x(), deviceRect.center().y());
  const QImage before = session.screenshot(folder.path() / "black.png");
  ASSERT_FALSE(before.isNull());
  command("finish yellow");
  ASSERT_TRUE(event("rimlo yellow", 30000ms).has_value());
  QRgb frameColour = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const QImage shot = session.screenshot(folder.path() / "gold.png");
        if (shot.isNull()) return false;
        frameColour = frameColourOf(shot, outside, {1, 0}, 40);
        return difference(frameColour, frameColourOf(before, outside, {1, 0}, 40)) > 150;
      },
      10000ms))
      << "the device window's frame never changed: " << colourText(frameColour).toStdString();

  command("record");
  ASSERT_TRUE(event("recording 1", 60000ms).has_value());
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kRecordingLength);
  EXPECT_EQ(filesIn(rawMovies, ".mov").size(), 1U) << "the raw movie is written to the private cache folder";
  command("record");
  const auto stopped = std::chrono::steady_clock::now();
  const double recorded = std::chrono::duration<double>(stopped - started).count();

  // Out to the right: 20 px from the device window's right edge, its bottom 5 px above the device
  // window's bottom (as the X server has both).
  const auto opened = event("opened", 180000ms);
  ASSERT_TRUE(opened.has_value());
  RecordProperty(
      "openedAfterStopMs",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count()));
  const QString windowId = *opened;
  std::optional<XWindow> shown;
  const auto placedRight = [&] {
    shown = xWindow(session, windowId);
    return shown && shown->viewable && shown->rect.x() == deviceRect.right() + 1 + 20 &&
           shown->rect.bottom() == deviceRect.bottom() - 5;
  };
  ASSERT_TRUE(eventually(placedRight, 30000ms)) << "device " << deviceRect.x() << "," << deviceRect.y() << " "
                                                << deviceRect.width() << "x" << deviceRect.height() << "; window "
                                                << (shown ? QString("%1,%2 %3x%4 viewable %5")
                                                                .arg(shown->rect.x())
                                                                .arg(shown->rect.y())
                                                                .arg(shown->rect.width())
                                                                .arg(shown->rect.height())
                                                                .arg(shown->viewable)
                                                                .toStdString()
                                                          : std::string("gone"));
  const QRect thumbnail = shown->rect;
  EXPECT_LE(thumbnail.width(), 220);
  EXPECT_LE(thumbnail.height(), 220);
  EXPECT_TRUE(thumbnail.width() == 220 || thumbnail.height() == 220) << "a thumbnail of the largest size";

  // The thumbnail as a user sees it: the recording's screen in the middle, the frame in the colour
  // of the device window's own frame on both sides of it and above and below.
  QImage screen;
  ASSERT_TRUE(eventually(
      [&] {
        screen = session.screenshot(folder.path() / "shown.png");
        return !screen.isNull() && !isBackdrop(screen.pixel(thumbnail.center()));
      },
      10000ms))
      << "the window's content was never drawn";
  const QRgb deviceScreen = screen.pixel(deviceRect.center());
  ASSERT_GT(difference(frameColour, deviceScreen), 90) << "frame and screen of the device window look alike";
  const QPoint middle = thumbnail.center();
  EXPECT_LT(difference(screen.pixel(middle), deviceScreen), 60)
      << "the thumbnail's middle " << colourText(screen.pixel(middle)).toStdString() << " is not the screen's "
      << colourText(deviceScreen).toStdString();
  const struct {
    const char* side;
    QPoint step;
    int count;
  } sides[] = {{"left", {-1, 0}, thumbnail.width() / 2},
               {"right", {1, 0}, thumbnail.width() / 2},
               {"top", {0, -1}, thumbnail.height() / 2},
               {"bottom", {0, 1}, thumbnail.height() / 2}};
  for (const auto& side : sides) {
    EXPECT_TRUE(frameAfterBezel(screen, middle, side.step, side.count, frameColour))
        << "no frame " << colourText(frameColour).toStdString() << " at the " << side.side << " of the screen";
  }
  EXPECT_FALSE(hasTintOf(screen.pixel(thumbnail.topLeft() + QPoint(12, 12)), frameColour))
      << "the picture's corner is the background, not the frame";

  // One MP4 in Videos/Rimlo under the dated name, nothing else left there, and the raw movie gone.
  ASSERT_EQ(event("exported", 240000ms).value_or(""), "ok");
  RecordProperty(
      "exportedAfterStopMs",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count()));
  const auto movies = filesIn(exports, ".mp4");
  ASSERT_EQ(movies.size(), 1U);
  EXPECT_EQ(entriesOf(exports).size(), 1U) << "the export's own folder is left";
  EXPECT_TRUE(QRegularExpression(R"(^Rimlo \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.mp4$)")
                  .match(QString::fromStdString(movies[0].filename().string()))
                  .hasMatch())
      << movies[0].filename();
  EXPECT_TRUE(eventually([&] { return filesIn(rawMovies, ".mov").empty(); }, 30000ms)) << "the raw movie stayed";

  const auto probed = session.toolOutput(
      "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name,avg_frame_rate:format=duration", "-of",
                  "compact=p=0", path(movies[0])});
  ASSERT_TRUE(probed.has_value()) << "ffprobe cannot read the movie";
  std::map<QString, QString> video, audio;
  double duration = 0;
  for (const auto& line : probeLines(*probed)) {
    if (line.count("codec_type") != 0 && line.at("codec_type") == "video") video = line;
    if (line.count("codec_type") != 0 && line.at("codec_type") == "audio") audio = line;
    if (line.count("codec_type") == 0 && line.count("duration") != 0) duration = line.at("duration").toDouble();
  }
  EXPECT_EQ(video["codec_name"], "hevc") << probed->toStdString();
  EXPECT_EQ(video["avg_frame_rate"], "30/1") << probed->toStdString();
  EXPECT_EQ(audio["codec_name"], "aac") << probed->toStdString();
  // As long as Record ran, give or take the first frame and the stop's way to the recorder.
  EXPECT_GT(duration, 2.5) << probed->toStdString();
  EXPECT_LT(std::abs(duration - recorded), 1.0) << "recorded for " << recorded << " s; " << probed->toStdString();
  RecordProperty("movieSeconds", QString::number(duration).toStdString());

  // The view completes: the window slides back towards the place under the device window and closes.
  const int hiddenX = deviceRect.x() + deviceRect.width() / 2 - thumbnail.width() / 2;
  command("complete");
  std::vector<int> positions;
  std::optional<XWindow> last;
  ASSERT_TRUE(eventually(
      [&] {
        last = xWindow(session, windowId);
        if (!last || !last->viewable) return true;
        if (positions.empty() || positions.back() != last->rect.x()) positions.push_back(last->rect.x());
        return false;
      },
      30000ms))
      << "the window never closed";
  ASSERT_TRUE(event("hidden", 10000ms).has_value());
  ASSERT_FALSE(positions.empty());
  QStringList seen;
  for (int x : positions) seen << QString::number(x);
  RecordProperty("slideBackX", seen.join(' ').toStdString());
  EXPECT_TRUE(std::is_sorted(positions.rbegin(), positions.rend())) << "the window moved away from the device window";
  EXPECT_TRUE(
      std::any_of(positions.begin(), positions.end(), [&](int x) { return x < thumbnail.x() && x >= hiddenX - 1; }))
      << "never seen on its way back: first " << positions.front() << ", last " << positions.back() << ", towards "
      << hiddenX;
  const QImage after = session.screenshot(folder.path() / "closed.png");
  ASSERT_FALSE(after.isNull());
  EXPECT_TRUE(isBackdrop(after.pixel(thumbnail.center()))) << "something stays where the window was";

  // A second recording: its window takes the first one's place, and the first goes, with the
  // working copy of the movie its document holds in the cache folder.
  const fs::path workingCopies = folder.path() / "cache" / "Rimlo" / "WorkingCopies";
  EXPECT_EQ(entriesOf(workingCopies).size(), 1U);
  command("record");
  ASSERT_TRUE(event("recording 1", 60000ms).has_value());
  std::this_thread::sleep_for(1s);  // the second recording's length
  command("record");
  const auto second = event("opened", 180000ms);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, windowId);
  EXPECT_TRUE(eventually([&] { return !xWindow(session, windowId).has_value(); }, 30000ms)) << "the first window stays";
  EXPECT_TRUE(eventually([&] { return entriesOf(workingCopies).size() == 1; }, 30000ms))
      << entriesOf(workingCopies).size() << " working copies";
  ASSERT_EQ(event("exported", 240000ms).value_or(""), "ok");
  EXPECT_EQ(filesIn(exports, ".mp4").size(), 2U);
  probe.stop();
}

}  // namespace
