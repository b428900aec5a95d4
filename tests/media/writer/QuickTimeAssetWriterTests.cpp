// Our asset writer over stand-in encoders (readiness, failure) and over the real ones (a movie
// our reader reads back).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>

#include "foundation/threading/BackgroundPool.h"
#include "media/quicktime/FileSource.h"
#include "media/quicktime/QuickTimeReader.h"
#include "media/quicktime/QuickTimeWriterError.h"
#include "media/writer/AssetWriterError.h"
#include "media/writer/QuickTimeAssetWriter.h"
#include "tests/support/MovieTestSupport.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;

// Lets a stand-in encoder code a given number of pictures; a gate left open codes at once.
struct EncoderGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  int permits = 0;
  int encoded = 0;

  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release(int pictures) {
    {
      std::lock_guard lock(mutex);
      permits += pictures;
    }
    changed.notify_all();
  }
  int encodedCount() {
    std::lock_guard lock(mutex);
    return encoded;
  }
  void pass() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open || permits > 0; });
    if (!open) --permits;
    ++encoded;
  }
};

// One packet of `packetSize` bytes per picture, when its gate lets it.
class StandInEncoder final : public VideoEncoder {
 public:
  StandInEncoder(int side, std::size_t packetSize, std::shared_ptr<EncoderGate> gate)
      : side_(side), packetSize_(packetSize), gate_(std::move(gate)) {}
  const std::string& name() const override { return name_; }
  AVPixelFormat pictureFormat() const override { return AV_PIX_FMT_YUV420P; }
  int width() const override { return side_; }
  int height() const override { return side_; }
  const Bytes& decoderConfiguration() const override { return configuration_; }
  void encode(AVFrame&, std::int64_t pts, bool keyFrame, std::vector<EncodedVideoPacket>& out) override {
    gate_->pass();
    out.push_back({Bytes(packetSize_, 0xAB), pts, keyFrame});
  }
  void finish(std::vector<EncodedVideoPacket>&) override {}

 private:
  const std::string name_ = "stand-in";
  const Bytes configuration_{1, 2, 3};
  int side_;
  std::size_t packetSize_;
  std::shared_ptr<EncoderGate> gate_;
};

VideoEncoderFactory standIns(std::shared_ptr<EncoderGate> gate, std::size_t packetSize = 300) {
  return [gate, packetSize](const VideoOutputSettings& settings) {
    return std::make_unique<StandInEncoder>(settings.width, packetSize, gate);
  };
}

std::shared_ptr<AssetWriterInput> videoInput(AssetWriter& writer, int side = 16) {
  AssetWriterInputSettings settings;
  settings.video = VideoOutputSettings{};
  settings.video->width = side;
  settings.video->height = side;
  auto input = writer.makeInput(settings);
  input->setMediaTimeScale(60000);
  writer.add(input);
  return input;
}

std::shared_ptr<AssetWriterInput> audioInput(AssetWriter& writer) {
  AssetWriterInputSettings settings;
  settings.mediaType = AssetMediaType::audio;
  settings.audio = AudioOutputSettings{};
  auto input = writer.makeInput(settings);
  writer.add(input);
  return input;
}

MediaTime frameTime(int n, int fps = 30) {
  return MediaTime(1000, 1) + MediaTime(n, fps);
}

TEST(QuickTimeAssetWriter, AVideoInputIsReadyOnlyWhileItsEncoderKeepsUp) {
  BackgroundPool pool(2, 4);
  auto gate = std::make_shared<EncoderGate>();
  gate->close();
  auto writer = QuickTimeAssetWriter::create(std::make_unique<MemoryFileSink>(), pool, standIns(gate));
  const auto input = videoInput(*writer);
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  std::atomic<int> reports{0};
  const auto observed = input->readinessChanged.connect([&] { ++reports; });
  ASSERT_TRUE(writer->startWriting());
  EXPECT_EQ(input->encoderName(), "stand-in");
  writer->startSession(frameTime(0));
  ASSERT_TRUE(test::eventually([&] { return input->isReadyForMoreMediaData(); }));

  // One picture inside the stuck encoder and one waiting: the third is refused, not queued.
  EXPECT_TRUE(input->append(SampleBuffer::makeVideo(16, 16, frameTime(0))));
  ASSERT_TRUE(test::eventually([&] { return input->isReadyForMoreMediaData(); }));
  EXPECT_TRUE(input->append(SampleBuffer::makeVideo(16, 16, frameTime(1))));
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  EXPECT_FALSE(input->append(SampleBuffer::makeVideo(16, 16, frameTime(2))));
  const int reportsWhileFull = reports.load();

  // One picture out: ready again, and told so.
  gate->release(1);
  ASSERT_TRUE(test::eventually([&] { return input->isReadyForMoreMediaData(); }));
  ASSERT_TRUE(test::eventually([&] { return reports.load() > reportsWhileFull; }));
  EXPECT_TRUE(input->append(SampleBuffer::makeVideo(16, 16, frameTime(2))));
  // A frame not later than the last is refused; so is one without a picture.
  EXPECT_FALSE(input->append(SampleBuffer::makeVideo(16, 16, frameTime(2))));
  EXPECT_FALSE(input->append(SampleBuffer::makeAudio(480, frameTime(3))));

  gate->release(2);
  writer->endSession(frameTime(3));
  ASSERT_NO_THROW(writer->finishWriting().get());
  EXPECT_EQ(writer->status(), AssetWriterStatus::completed);
  EXPECT_EQ(gate->encodedCount(), 3);
}

TEST(QuickTimeAssetWriter, AFullDiskFailsTheWriterOnceAndKeepsTheMovieReadable) {
  BackgroundPool pool(2, 4);
  Bytes file;
  // Room for about two seconds of 30 pictures of 300 bytes.
  auto sink = std::make_unique<test::LimitedFileSink>(20000, &file);
  auto writer = QuickTimeAssetWriter::create(std::move(sink), pool, standIns(std::make_shared<EncoderGate>()));
  const auto video = videoInput(*writer);
  std::atomic<int> errorReports{0};
  const auto observed = writer->errorChanged.connect([&] { ++errorReports; });
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(frameTime(0));
  int appended = 0;
  for (int n = 0; n < 300 && !writer->error(); ++n) {
    ASSERT_TRUE(test::eventually([&] { return video->isReadyForMoreMediaData() || writer->error(); }));
    if (video->append(SampleBuffer::makeVideo(16, 16, frameTime(n)))) ++appended;
  }
  ASSERT_TRUE(test::eventually([&] { return writer->status() == AssetWriterStatus::failed; }));
  EXPECT_LT(appended, 300);
  ASSERT_TRUE(test::eventually([&] { return errorReports.load() == 1; }));

  // Nothing more is taken, and the inputs say why.
  ASSERT_TRUE(test::eventually([&] { return !video->isReadyForMoreMediaData(); }));
  EXPECT_FALSE(video->append(SampleBuffer::makeVideo(16, 16, frameTime(400))));
  ASSERT_TRUE(video->failure());
  EXPECT_THROW(std::rethrow_exception(video->failure()), QuickTimeWriterError);
  try {
    writer->finishWriting().get();
    ADD_FAILURE() << "a full disk finished";
  } catch (const QuickTimeWriterError& error) {
    ASSERT_TRUE(error.keptDuration());
    EXPECT_GE(error.keptDuration()->seconds(), 1.0);
  }
  EXPECT_EQ(writer->status(), AssetWriterStatus::failed);
  EXPECT_EQ(errorReports.load(), 1);

  // What stayed is a movie: whole seconds of pictures.
  const auto movie = QuickTimeReader::read(MemoryFileSource(file));
  const auto* track = movie.firstTrack(QuickTimeMediaType::video);
  ASSERT_NE(track, nullptr);
  EXPECT_GE(track->samples.size(), 30u);
  EXPECT_GE(movie.duration.seconds(), 1.0);
}

// A disk that fills after `capacity` bytes; `alive` expires when the movie lets it go.
class FillingSink final : public FileSink {
 public:
  explicit FillingSink(std::uint64_t capacity) : capacity_(capacity) {}
  void writeAt(std::uint64_t offset, ByteView bytes) override {
    if (offset + bytes.size() > capacity_) throw std::system_error(ENOSPC, std::generic_category(), "write");
  }
  void truncate(std::uint64_t) override {}
  void sync() override {}

  const std::shared_ptr<int> alive = std::make_shared<int>();

 private:
  std::uint64_t capacity_;
};

TEST(QuickTimeAssetWriter, AWriterLetGoWhileItsFailureIsReportedEndsOnTheEncodingThread) {
  BackgroundPool pool(2, 4);
  auto sink = std::make_unique<FillingSink>(2000);
  const std::weak_ptr<int> sinkAlive = sink->alive;
  auto writer = QuickTimeAssetWriter::create(std::move(sink), pool, standIns(std::make_shared<EncoderGate>()));
  auto video = videoInput(*writer);
  // The report holds the writer until the test has let go of it: the last owner is then the
  // encoding thread, inside its own loop.
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  std::atomic<bool> reportedOnTheCaller{false};
  const auto observed = writer->errorChanged.connect([&, released] {
    reportedOnTheCaller = true;
    released.wait_for(10s);
  });
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(frameTime(0));
  for (int n = 0; n < 300 && !reportedOnTheCaller; ++n) {
    ASSERT_TRUE(test::eventually([&] { return video->isReadyForMoreMediaData() || reportedOnTheCaller; }));
    video->append(SampleBuffer::makeVideo(16, 16, frameTime(n)));
  }
  ASSERT_TRUE(test::eventually([&] { return reportedOnTheCaller.load(); }));
  video.reset();
  writer.reset();
  letGo.set_value();
  EXPECT_TRUE(test::eventually([&] { return sinkAlive.expired(); }));
}

TEST(QuickTimeAssetWriter, EncodesHevcAndAacOnTheHostClockIntoAMovieOurReaderReads) {
  BackgroundPool pool(2, 4);
  auto sink = std::make_unique<MemoryFileSink>();
  const auto* memory = sink.get();
  auto writer = QuickTimeAssetWriter::create(std::move(sink), pool, QuickTimeAssetWriter::standardVideoEncoders());
  const auto video = videoInput(*writer, 64);
  const auto audio = audioInput(*writer);
  ASSERT_TRUE(writer->startWriting());
  EXPECT_FALSE(video->encoderName().empty());
  writer->startSession(frameTime(0));

  // A second and a half of pictures; sound for the first half second and the last, none between
  // (a capture that paused): the pause is filled so the sound stays with the picture.
  for (int n = 0; n < 45; ++n) {
    ASSERT_TRUE(test::eventually([&] { return video->isReadyForMoreMediaData(); }));
    ASSERT_TRUE(video->append(SampleBuffer::makeVideo(48, 64, frameTime(n))));
    if (n < 15 || n >= 30) {
      ASSERT_TRUE(audio->append(SampleBuffer::makeAudio(1600, frameTime(n))));
    }
  }
  writer->endSession(frameTime(45));
  ASSERT_NO_THROW(writer->finishWriting().get());

  const auto movie = QuickTimeReader::read(MemoryFileSource(memory->bytes()));
  EXPECT_EQ(movie.duration, MediaTime(45, 30));
  const auto* picture = movie.firstTrack(QuickTimeMediaType::video);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->samples.size(), 45u);
  EXPECT_TRUE(picture->samples.front().isSync);
  EXPECT_EQ(picture->width, 64u);
  const auto& entry = std::get<VideoSampleEntry>(picture->sampleEntries.front());
  EXPECT_EQ(entry.format, fourcc("hvc1"));
  const auto* sound = movie.firstTrack(QuickTimeMediaType::audio);
  ASSERT_NE(sound, nullptr);
  std::int64_t soundTicks = 0;
  for (const auto& sample : sound->samples) soundTicks += sample.duration;
  // The pause is in the track as silence: past the packet that primes the decoder, sound lasts
  // as long as the picture, within a packet (without the silence it would be a second).
  const double packet = 1024.0 / 48000;
  EXPECT_NEAR(static_cast<double>(soundTicks) / sound->timescale - packet, 1.5, packet);
}

}  // namespace
}  // namespace rimlo
