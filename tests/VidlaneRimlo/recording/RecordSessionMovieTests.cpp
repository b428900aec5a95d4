// What a record session writes: frames fed at chosen times, a simulated phone end to end, and a
// disk that fails while recording.
#include <gtest/gtest.h>

#include <QProcess>

#include "VidlaneRimlo/recording/RecordSession.h"
#include "foundation/logging/LogRouter.h"
#include "media/core/HostClock.h"
#include "media/quicktime/QuickTimeReader.h"
#include "tests/VidlaneRimlo/recording/RecordSessionTestSupport.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/MovieTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

std::string ffprobe(const std::filesystem::path& path) {
  QProcess process;
  process.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height", "-of",
                            "compact", QString::fromStdString(path.string())});
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return "ffprobe failed";
  return process.readAllStandardOutput().trimmed().toStdString();
}

std::string fileTypeBrand(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  char header[12] = {};
  const auto read = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  return read == sizeof header ? std::string(header + 4, 8) : std::string();
}

// Feeds `frame` and waits until the session took it, each time the writer's input is ready.
bool feedAndWait(test::RecordSessionRig& rig, RecordSession& session, const SampleBufferRef& frame) {
  const auto before = session.statistics();
  const auto input = rig.writer()->inputs().at(0);
  if (!test::eventually([&] { return input->isReadyForMoreMediaData(); }, 20s)) return false;
  rig.fakeSession()->deliver(frame);
  return test::eventually([&] { return session.statistics().written == before.written + 1; }, 20s);
}

TEST(RecordSessionMovie, FramesAreTimedFromTheFirstWrittenOne) {
  LogCapture log;
  test::RecordSessionRig rig;
  rig.fakeCaptures = true;
  test::SmallVirtualDevice phone(rig.kit, "timed-phone", 64, 128, 30);
  const auto url = rig.folder.path() / "timed.mp4";
  auto made = RecordSession::make(test::oneDevice(rig.device("timed-phone"), url, AVFileType::mpeg4), nullptr,
                                  rig.environment());
  ASSERT_TRUE(test::eventually([&] { return !rig.sessions().empty() && rig.fakeSession()->isRunning(); }));
  // Host times far from 0: the movie's times are those of the frames, less the first one's.
  const MediaTime base(1000, 1);
  const MediaTime half(1, 2);
  const auto frame = [&](int halves) { return SampleBuffer::makeVideo(64, 128, base + MediaTime(halves, 2), half); };
  // Before start(): ends the creation's wait, never written.
  rig.fakeSession()->deliver(frame(-2));
  const auto session = made.get();
  EXPECT_EQ(session->debugDescription(), "RecordSession configuration:RecordConfiguration inputs:1 outputs:1");
  EXPECT_EQ(session->statistics().written, 0);

  session->start();
  for (int halves = 0; halves < 4; ++halves) ASSERT_TRUE(feedAndWait(rig, *session, frame(halves)));
  ASSERT_NO_THROW(session->stop().get());
  // The capture goes on; its frames are no longer written.
  const auto stopped = session->statistics();
  rig.fakeSession()->deliver(frame(4));
  ASSERT_TRUE(test::eventually([&] { return session->statistics().arrived == stopped.arrived + 1; }));
  EXPECT_EQ(session->statistics().written, stopped.written);
  EXPECT_TRUE(rig.fakeSession()->isRunning());
  EXPECT_TRUE(log.contains("asks for HEVC with alpha", "RecordSession"));

  // A QuickTime movie, whatever the output's file type said.
  EXPECT_EQ(fileTypeBrand(url), "ftypqt  ");
  const auto movie = QuickTimeReader::readFile(url);
  ASSERT_EQ(movie.tracks.size(), 1u);
  const auto& video = movie.tracks[0];
  ASSERT_EQ(video.mediaType, QuickTimeMediaType::video);
  const auto& entry = std::get<VideoSampleEntry>(video.sampleEntries.at(0));
  EXPECT_EQ(entry.format, fourcc("hvc1"));
  EXPECT_EQ(entry.width, 2880);
  EXPECT_EQ(entry.height, 2880);
  ASSERT_EQ(video.samples.size(), 4u);
  std::vector<std::int64_t> times;
  for (const auto& sample : video.samples) times.push_back(sample.presentationTime);
  std::sort(times.begin(), times.end());
  const std::int64_t halfTicks = video.timescale / 2;
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], halfTicks * static_cast<std::int64_t>(i), 1);
  // Every frame keeps its half second, the last one too.
  for (const auto& sample : video.samples) EXPECT_NEAR(sample.duration, halfTicks, 1);
  EXPECT_NEAR(movie.duration.seconds(), 2.0, 1e-3);
  EXPECT_EQ(ffprobe(url), "stream|codec_name=hevc|codec_type=video|width=2880|height=2880");
}

TEST(RecordSessionMovie, ASimulatedPhoneIsRecordedByItsOwnSession) {
  test::RecordSessionRig rig;
  test::SmallVirtualDevice phone(rig.kit, "session-phone", 64, 128, 30);
  const auto device = rig.device("session-phone");
  // The device's shared capture is not what the session records from.
  const auto url = rig.folder.path() / "phone.mp4";
  int errors = 0;
  const auto session = startRecordSession(
                           device, url, [&errors](std::exception_ptr) { ++errors; }, rig.environment())
                           .get();
  ASSERT_TRUE(session->isRecording());
  ASSERT_TRUE(test::eventually([&] { return session->statistics().written >= 5; }, 30s));
  ASSERT_NO_THROW(session->stop().get());
  const auto written = session->statistics().written;
  const auto arrived = session->statistics().arrived;
  ASSERT_TRUE(test::eventually([&] { return session->statistics().arrived >= arrived + 3; }, 10s));
  EXPECT_EQ(session->statistics().written, written);
  EXPECT_EQ(errors, 0);

  const auto movie = QuickTimeReader::readFile(url);
  ASSERT_EQ(movie.tracks.size(), 1u);
  EXPECT_EQ(movie.tracks[0].mediaType, QuickTimeMediaType::video);
  EXPECT_EQ(movie.tracks[0].samples.size(), static_cast<std::size_t>(written));
  EXPECT_EQ(movie.tracks[0].samples.front().presentationTime, 0);
  EXPECT_EQ(ffprobe(url), "stream|codec_name=hevc|codec_type=video|width=2880|height=2880");
}

TEST(RecordSessionMovie, AFailingDiskIsReportedOnceAndStopFails) {
  test::RecordSessionRig rig;
  rig.fakeCaptures = true;
  Bytes file;
  // Room for the header, not for the first chunk of pictures.
  rig.makeSink = [&file] { return std::make_unique<test::LimitedFileSink>(64, &file); };
  test::SmallVirtualDevice phone(rig.kit, "full-phone", 64, 128, 30);
  std::mutex mutex;
  std::vector<std::exception_ptr> reported;
  auto made = RecordSession::make(
      test::oneDevice(rig.device("full-phone"), rig.folder.path() / "full.mov"),
      [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        reported.push_back(error);
      },
      rig.environment());
  ASSERT_TRUE(test::eventually([&] { return !rig.sessions().empty() && rig.fakeSession()->isRunning(); }));
  const MediaTime base(50, 1);
  const auto frame = [&](int tenths) {
    return SampleBuffer::makeVideo(64, 128, base + MediaTime(tenths, 10), MediaTime(1, 10));
  };
  rig.fakeSession()->deliver(frame(0));
  const auto session = made.get();
  session->start();
  const auto failed = [&] {
    std::lock_guard lock(mutex);
    return !reported.empty();
  };
  // A chunk holds half a second: the disk fails once one is complete.
  const auto input = rig.writer()->inputs().at(0);
  for (int tenths = 1; tenths < 40 && !failed(); ++tenths) {
    ASSERT_TRUE(test::eventually([&] { return input->isReadyForMoreMediaData() || failed(); }, 20s));
    const auto arrived = session->statistics().arrived;
    rig.fakeSession()->deliver(frame(tenths));
    ASSERT_TRUE(test::eventually([&] { return session->statistics().arrived > arrived; }));
  }
  ASSERT_TRUE(test::eventually(failed, 20s))
      << session->statistics().written << " written, " << session->statistics().notReady << " not ready, writer "
      << static_cast<int>(rig.writer()->status());
  ASSERT_TRUE(session->error());
  // The movie did not complete, and stop() says so with the writer's error.
  EXPECT_EQ(test::failureOf(session->stop()), test::errorName(session->error()));
  const auto arrived = session->statistics().arrived;
  rig.fakeSession()->deliver(frame(50));
  ASSERT_TRUE(test::eventually([&] { return session->statistics().arrived > arrived; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], session->error());
}

}  // namespace
}  // namespace rimlo
