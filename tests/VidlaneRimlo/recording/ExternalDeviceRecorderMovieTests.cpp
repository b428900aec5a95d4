// The recorder end to end: a simulated phone's live capture, turned and locked while it records,
// into a movie that our reader and FFmpeg's tools read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QProcess>
#include <cstdio>

#include "VidlaneRimlo/recording/ExternalDeviceRecorder.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"
#include "VidlaneRimlo/recording/OrientationMetadata.h"
#include "VidlaneRimlo/recording/RecordedMovieLayout.h"
#include "VidlaneRimlo/recording/SampleTimingMetadata.h"
#include "foundation/logging/LogRouter.h"
#include "foundation/threading/BackgroundPool.h"
#include "media/asset/MovieAsset.h"
#include "media/codec/VideoEncoder.h"
#include "media/core/HostClock.h"
#include "media/quicktime/FileSource.h"
#include "media/quicktime/QuickTimeReader.h"
#include "media/quicktime/QuickTimeWriterError.h"
#include "media/writer/QuickTimeAssetWriter.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/MovieTestSupport.h"
#include "tests/support/TestKit.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using Track = RecordedMovieLayout::Track;

int runTool(const QString& program, const QStringList& arguments, std::string* output = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return -1;
  if (output) *output = process.readAll().toStdString();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The source time the session started at, from the recorder's log line.
std::optional<double> sessionStart(const LogCapture& log) {
  for (const auto& message : log.messages()) {
    double seconds = 0;
    const auto at = message.find("Started session at source time ");
    if (at != std::string::npos &&
        std::sscanf(message.c_str() + at, "Started session at source time %lf", &seconds) == 1)
      return seconds;
  }
  return std::nullopt;
}

TEST(ExternalDeviceRecorderMovie, ATurnedAndLockedPhoneIsRecordedInSync) {
  LogCapture log;
  test::TestKit kit;
  test::SmallVirtualDevice phone(kit, "recorded-phone", 240, 520, 30);
  auto timings = test::TestKit::quietTimings();
  timings.afterSamplesShortTimeout = 200ms;
  const auto device = std::make_shared<ExternalDevice>("recorded-phone", "Phone", DeviceModel::fromID("iPhone15,2"),
                                                       DeviceAvailability::available, kit.captureSetup(timings));
  test::useBuiltResources();
  const auto rimlo = DeviceRimlo::make(*DeviceModel::fromID("iPhone15,2"), DeviceFinish::white);
  ASSERT_TRUE(rimlo);
  test::TemporaryFolder folder;
  const auto path = folder.path() / "recording.mov";

  // As the live view does: the shared capture runs before the recording starts.
  const auto capture = device->capture();
  capture->connect().get();
  auto events = std::make_shared<test::RecordingTap>();
  auto watching = capture->addTap(events);
  const auto frames = [&] { return events->eventsOf<test::RecordingTap::Video>().size(); };
  ASSERT_TRUE(test::eventually([&] { return frames() >= 3; }, 10s));

  auto recorder = ExternalDeviceRecorder::make(device, path, {240, 520}, *rimlo);
  ASSERT_EQ(recorder->status().kind(), ExternalDeviceRecorder::Status::Case::started);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second upright, a second turned, half a second locked, then upright again to 3 s.
  const std::size_t first = frames();
  ASSERT_TRUE(test::eventually([&] { return frames() >= first + 30; }, 10s));
  phone.device->rotate(platform::VirtualOrientation::landscapeLeft);
  ASSERT_TRUE(test::eventually([&] { return frames() >= first + 60; }, 10s));
  // A loaded machine may have paused the frames before: only a stop after the lock counts.
  const auto stops = [&] {
    std::size_t count = 0;
    for (const auto& change : events->eventsOf<CaptureSampleTimingChange>())
      count += change.sampleTiming == CaptureSampleTiming::afterSamplesShortTimeout;
    return count;
  };
  const std::size_t stopsBeforeLock = stops();
  phone.device->setLocked(true);
  ASSERT_TRUE(test::eventually([&] { return stops() > stopsBeforeLock; }, 10s));
  phone.device->setLocked(false);
  const std::size_t unlocked = frames();
  ASSERT_TRUE(test::eventually([&] { return frames() >= unlocked + 15; }, 10s));
  const MediaTime before = HostClock::now();
  ASSERT_NO_THROW(recorder->finish().get());
  const MediaTime after = HostClock::now();
  watching.reset();

  const auto start = sessionStart(log);
  ASSERT_TRUE(start);
  const auto movie = QuickTimeReader::readFile(path);
  // The movie ends when finish() was called.
  EXPECT_GE(movie.duration.seconds(), (before.seconds() - *start) - 1e-3);
  EXPECT_LE(movie.duration.seconds(), (after.seconds() - *start) + 1e-3);
  EXPECT_GT(movie.duration.seconds(), 2.5);
  ASSERT_EQ(movie.items.size(), 3u);

  ASSERT_EQ(movie.tracks.size(), 4u);
  const auto& video = movie.tracks[RecordedMovieLayout::trackId(Track::video) - 1];
  const auto& audio = movie.tracks[RecordedMovieLayout::trackId(Track::audio) - 1];
  const auto& timing = movie.tracks[RecordedMovieLayout::trackId(Track::sampleTimingMetadata) - 1];
  const auto& orientation = movie.tracks[RecordedMovieLayout::trackId(Track::orientationMetadata) - 1];
  ASSERT_EQ(video.mediaType, QuickTimeMediaType::video);
  const auto& picture = std::get<VideoSampleEntry>(video.sampleEntries.at(0));
  EXPECT_EQ(picture.format, fourcc("hvc1"));
  EXPECT_EQ(picture.width, 520);
  EXPECT_EQ(picture.height, 520);
  EXPECT_GT(video.samples.size(), 60u);
  EXPECT_TRUE(video.samples.front().isSync);
  ASSERT_EQ(audio.mediaType, QuickTimeMediaType::audio);
  EXPECT_EQ(std::get<AudioSampleEntry>(audio.sampleEntries.at(0)).format, fourcc("mp4a"));
  for (const auto* metadata : {&timing, &orientation}) {
    ASSERT_EQ(metadata->mediaType, QuickTimeMediaType::timedMetadata);
    EXPECT_EQ(std::get<MetadataSampleEntry>(metadata->sampleEntries.at(0)).format, fourcc("mebx"));
    EXPECT_EQ(metadata->describedTrackIds, std::vector<std::uint32_t>{video.trackId});
  }

  // Sound and picture last as long, within one packet of sound.
  const double packet = 1024.0 / 48000;
  std::int64_t soundTicks = 0;
  for (const auto& sample : audio.samples) soundTicks += sample.duration;
  const double soundEnd =
      audio.presentationRange.start.seconds() + static_cast<double>(soundTicks) / audio.timescale - packet;
  EXPECT_NEAR(soundEnd, movie.duration.seconds(), packet);

  // The turn is where the capture said, within a frame.
  std::optional<MediaTime> turnedAt;
  for (const auto& change : events->eventsOf<CaptureOrientation>()) {
    if (change.deviceOrientation == CaptureDeviceOrientation::landscapeLeft) turnedAt = change.since;
  }
  ASSERT_TRUE(turnedAt);
  std::optional<MediaTime> turnedInMovie;
  for (const auto& group : orientation.groups) {
    if (OrientationMetadata(group).orientation.deviceOrientation == CaptureDeviceOrientation::landscapeLeft)
      turnedInMovie = group.timeRange.start;
  }
  ASSERT_TRUE(turnedInMovie);
  EXPECT_NEAR(turnedInMovie->seconds(), turnedAt->seconds() - *start, 1.0 / 30);
  // The lock is in the timing track: samples stopped, then came again.
  std::vector<CaptureSampleTiming> written;
  for (const auto& group : timing.groups)
    written.push_back(SampleTimingMetadata(group).sampleTimingChange.sampleTiming);
  // (A loaded machine may pause the frames again later, so only the order is certain.)
  std::string sequence;
  for (const auto timing : written) sequence += std::to_string(static_cast<int>(timing)) + " ";
  const auto stopped = std::find(written.begin(), written.end(), CaptureSampleTiming::afterSamplesShortTimeout);
  ASSERT_NE(stopped, written.end()) << sequence;
  EXPECT_NE(std::find(stopped, written.end(), CaptureSampleTiming::recentSamples), written.end()) << sequence;
  EXPECT_TRUE(log.contains("Video frames received: "));

  // Other programs read it.
  const QString file = QString::fromStdString(path.string());
  std::string probed;
  EXPECT_EQ(runTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv", file},
                    &probed),
            0)
      << probed;
  EXPECT_NE(probed.find("hevc,520,520"), std::string::npos) << probed;
  EXPECT_NE(probed.find("aac"), std::string::npos) << probed;
  std::string decoded;
  EXPECT_EQ(runTool("ffmpeg", {"-v", "error", "-i", file, "-map", "0:v", "-map", "0:a", "-f", "null", "-"}, &decoded),
            0)
      << decoded;

  // Our own reader opens it as a recording: the phone's model and finish, and the turn as the
  // boundary between an upright and a landscape range, on a frame time near the turn.
  BackgroundPool pool(1, 4);
  const ExternalDeviceRecording recording = ExternalDeviceRecording::load(MovieAsset::atPath(path, pool)).get();
  EXPECT_EQ(recording.deviceModel().id, "iPhone15,2");
  EXPECT_EQ(recording.deviceFinish(), DeviceFinish::white);
  EXPECT_EQ(recording.naturalSize(), (MediaSize{520, 520}));
  const auto& ranges = recording.orientationRanges();
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].deviceOrientation, ExternalDeviceRecording::DeviceOrientation::portrait);
  EXPECT_EQ(ranges[1].deviceOrientation, ExternalDeviceRecording::DeviceOrientation::landscapeLeft);
  EXPECT_EQ(ranges[0].timeRange.end, ranges[1].timeRange.start);
  EXPECT_NEAR(ranges[1].timeRange.start.seconds(), turnedInMovie->seconds(), 1.0 / 30);
}

// A packet of 300 bytes per picture, at once: the disk fills at a known pace.
class PacketPerPicture final : public VideoEncoder {
 public:
  explicit PacketPerPicture(int side) : side_(side) {}
  const std::string& name() const override { return name_; }
  AVPixelFormat pictureFormat() const override { return AV_PIX_FMT_YUV420P; }
  int width() const override { return side_; }
  int height() const override { return side_; }
  const Bytes& decoderConfiguration() const override { return configuration_; }
  void encode(AVFrame&, std::int64_t pts, bool keyFrame, std::vector<EncodedVideoPacket>& out) override {
    out.push_back({Bytes(300, 0xAB), pts, keyFrame});
  }
  void finish(std::vector<EncodedVideoPacket>&) override {}

 private:
  const std::string name_ = "stand-in";
  const Bytes configuration_{1, 2, 3};
  int side_;
};

TEST(ExternalDeviceRecorderMovie, AFullDiskFailsTheRecordingOnceAndKeepsTheMovieUpToThere) {
  LogCapture log;
  test::TestKit kit;
  test::SmallVirtualDevice phone(kit, "filling-phone");
  const auto device = std::make_shared<ExternalDevice>("filling-phone", "Phone", DeviceModel::fromID("iPhone15,2"),
                                                       DeviceAvailability::available, kit.captureSetup());
  test::useBuiltResources();
  const auto rimlo = DeviceRimlo::make(*DeviceModel::fromID("iPhone15,2"), DeviceFinish::white);
  ASSERT_TRUE(rimlo);
  // A disk with room for about two seconds of pictures.
  Bytes file;
  ExternalDeviceRecorder::Environment environment{
      [&](const std::filesystem::path&) {
        return QuickTimeAssetWriter::create(
            std::make_unique<test::LimitedFileSink>(40000, &file), kit.pool(),
            [](const VideoOutputSettings& settings) { return std::make_unique<PacketPerPicture>(settings.width); });
      },
      kit.pool(),
      Clock::system(),
      {}};
  environment.bufferTimings.flushPollInterval = 1ms;
  auto recorder = ExternalDeviceRecorder::make(device, "filling.mov", {64, 128}, *rimlo, environment);

  // Frames at 60 a second of source time, each handed on before the next, until the disk is full.
  const auto failed = [&] { return recorder->status().kind() == ExternalDeviceRecorder::Status::Case::failed; };
  int n = 0;
  for (; n < 1200 && !failed(); ++n) {
    recorder->didOutputVideoSampleBuffer(SampleBuffer::makeVideo(64, 128, MediaTime(60000 + 1000 * n, 60000)));
    ASSERT_TRUE(test::eventually([&] {
      const auto counted = recorder->statistics();
      return counted.written + counted.skipped + counted.dropped == counted.received || failed();
    }));
  }
  ASSERT_TRUE(test::eventually(failed));
  EXPECT_LT(n, 1200);
  // Frames after the failure start nothing and are not taken.
  const auto receivedAtFailure = recorder->statistics().received;
  recorder->didOutputVideoSampleBuffer(SampleBuffer::makeVideo(64, 128, MediaTime(60000 + 1000 * n, 60000)));
  EXPECT_EQ(recorder->statistics().received, receivedAtFailure);

  // One failure, reported once, and every finish() throws it.
  for (int call = 0; call < 2; ++call) {
    try {
      recorder->finish().get();
      ADD_FAILURE() << "a recording onto a full disk finished";
    } catch (const QuickTimeWriterError& error) {
      ASSERT_TRUE(error.keptDuration());
      EXPECT_GE(error.keptDuration()->seconds(), 1.0);
    }
  }
  EXPECT_EQ(log.count("Observed an error in AVAssetWriter."), 1u);
  EXPECT_EQ(log.count("Status changed to failed("), 1u);

  // What stayed is a movie of the pictures up to there.
  const auto movie = QuickTimeReader::read(MemoryFileSource(file));
  const auto* video = movie.firstTrack(QuickTimeMediaType::video);
  ASSERT_NE(video, nullptr);
  EXPECT_GE(video->samples.size(), 60u);
  EXPECT_LE(static_cast<std::int64_t>(video->samples.size()), recorder->statistics().written);
  EXPECT_GE(movie.duration.seconds(), 1.0);
}

}  // namespace
}  // namespace rimlo
