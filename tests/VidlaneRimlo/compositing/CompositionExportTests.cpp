// Exporting a composition to MPEG-4: the streams ffprobe reads, a clean decode, a frame that
// matches the generator's, the session's statuses, and what a cancel or an occupied path leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "media/composition/CompositionExportEngine.h"
#include "media/composition/CompositionRequest.h"
#include "media/composition/VideoCompositionRenderContext.h"
#include "tests/VidlaneRimlo/compositing/CompositingTestSupport.h"
#include "tests/VidlaneRimlo/compositing/CompositionFixture.h"

namespace rimlo {
namespace {

using Status = CompositionExportSession::Status;

// The output of a shell command, and whether it ended well.
std::pair<std::string, bool> run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", false};
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  return {output, pclose(pipe) == 0};
}

// Draws every frame grey at once, and asks the export to stop when the frame at `stopAt` is asked
// for: by then the encoder holds the frames before it, not yet written.
class StoppingCompositor final : public VideoCompositor {
 public:
  StoppingCompositor(std::stop_source stop, std::int64_t stopAt) : stop_(std::move(stop)), stopAt_(stopAt) {}

  void renderContextChanged(std::shared_ptr<VideoCompositionRenderContext> context) override {
    context_ = std::move(context);
  }
  void startRequest(std::shared_ptr<CompositionRequest> request) override {
    if (requests++ == stopAt_) stop_.request_stop();
    PixelBuffer frame = context_->newPixelBuffer();
    frame->fill(Qt::gray);
    request->finish(std::move(frame));
  }

  std::int64_t requests = 0;

 private:
  std::stop_source stop_;
  const std::int64_t stopAt_;
  std::shared_ptr<VideoCompositionRenderContext> context_;
};

// Draws grey frames until the one at `failAt`, which it cannot draw.
class FailingCompositor final : public VideoCompositor {
 public:
  explicit FailingCompositor(std::int64_t failAt) : failAt_(failAt) {}

  void renderContextChanged(std::shared_ptr<VideoCompositionRenderContext> context) override {
    context_ = std::move(context);
  }
  void startRequest(std::shared_ptr<CompositionRequest> request) override {
    if (requests++ == failAt_) throw std::runtime_error("the frame cannot be drawn");
    PixelBuffer frame = context_->newPixelBuffer();
    frame->fill(Qt::gray);
    request->finish(std::move(frame));
  }

  std::int64_t requests = 0;

 private:
  const std::int64_t failAt_;
  std::shared_ptr<VideoCompositionRenderContext> context_;
};

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

class CompositionExportTest : public test::RecordedComposition {
 protected:
  std::unique_ptr<CompositionExportSession> session(const Composition& composition, std::filesystem::path output) {
    auto made = composition.makeExportSession(CompositionExportSession::kPresetHighestQuality);
    made->setOutputURL(std::move(output));
    made->setOutputFileType(CompositionExportSession::kFileTypeMPEG4);
    return made;
  }
};

TEST_F(CompositionExportTest, ARecordingBecomesAnHevcAndAacMovieThatMatchesTheStillFrames) {
  test::RecordedMovieFixtureOptions options;
  options.sessionEnd = MediaTime(103, 1);
  const Composition composition(record(options), test::redScreenTemplate({273.1, 540}));
  const auto output = folder.path() / "export.mp4";
  const auto exporter = session(composition, output);
  exporter->setMetadata({MediaMetadataItem::utf8("com.kestova.test.title", "three seconds")});
  ASSERT_NO_THROW(exporter->exportAsynchronously().get());
  EXPECT_EQ(exporter->status(), Status::completed);
  EXPECT_DOUBLE_EQ(exporter->progress(), 1.0);

  const auto [probe, probed] = run("ffprobe -v error -print_format json -show_streams -show_format " + quoted(output));
  ASSERT_TRUE(probed) << probe;
  const auto json = nlohmann::json::parse(probe);
  ASSERT_EQ(json["streams"].size(), 2u);
  const auto& video = json["streams"][0];
  EXPECT_EQ(video["codec_name"], "hevc");
  EXPECT_EQ(video["codec_tag_string"], "hvc1");
  EXPECT_EQ(video["width"], 274);  // 273.1 rounded to even pixels
  EXPECT_EQ(video["height"], 540);
  EXPECT_EQ(video["r_frame_rate"], "30/1");
  // Every frame lasts its 1/30 s, the last one too: a last sample of no duration shortens the
  // track by a frame and gives players an average rate above 30.
  EXPECT_EQ(video["avg_frame_rate"], "30/1");
  EXPECT_NEAR(std::stod(video["duration"].get<std::string>()), std::stoi(video["nb_frames"].get<std::string>()) / 30.0,
              1e-3);
  EXPECT_EQ(json["streams"][1]["codec_name"], "aac");
  EXPECT_NEAR(std::stod(json["format"]["duration"].get<std::string>()), 3.0, 1.0 / 30);
  EXPECT_EQ(json["format"]["tags"]["com.kestova.test.title"], "three seconds");
  EXPECT_FALSE(json["format"]["tags"].contains("encoder"));

  const auto [decodeErrors, decoded] = run("ffmpeg -v error -i " + quoted(output) + " -f null - 2>&1");
  EXPECT_TRUE(decoded);
  EXPECT_EQ(decodeErrors, "");

  // A frame of the movie against the generator's frame at that time.
  const auto still = folder.path() / "frame.png";
  ASSERT_TRUE(run("ffmpeg -v error -ss 1.5 -i " + quoted(output) + " -frames:v 1 " + quoted(still) + " 2>&1").second);
  const QImage exported(QString::fromStdString(still.string()));
  const auto generator = composition.makeImageGenerator();
  const QImage expected = generator->copyImage(MediaTime(3, 2)).image;
  ASSERT_EQ(exported.size(), expected.size());
  double difference = 0;
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      const QColor a = QColor::fromRgba(exported.pixel(x, y));
      const QColor b = QColor::fromRgba(expected.pixel(x, y));
      difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    }
  }
  EXPECT_LT(difference / (3.0 * expected.width() * expected.height()), 6.0);
}

TEST_F(CompositionExportTest, ACancelledExportEndsCancelledAndLeavesNoFile) {
  const Composition composition(record(), test::redScreenTemplate({300, 600}));
  const auto output = folder.path() / "cancelled.mp4";
  const auto exporter = session(composition, output);
  exporter->cancelExport();
  EXPECT_THROW(exporter->exportAsynchronously().get(), CancelledError);
  EXPECT_EQ(exporter->status(), Status::cancelled);
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".cancelled.mp4.partial"));
}

TEST_F(CompositionExportTest, AnExportStoppedWithFramesInTheEncoderEndsCancelledOnceAndLeavesNoFile) {
  // Sizes with few and many rows of blocks give the encoder one and several frames in flight.
  for (const MediaSize size : {MediaSize{120, 64}, MediaSize{546, 1080}}) {
    SCOPED_TRACE(size.height);
    const Composition composition(record(), test::redScreenTemplate(size));
    const auto output = folder.path() / "stopped.mp4";
    std::stop_source stop;
    StoppingCompositor compositor(stop, 20);
    CompositionExportEngine engine(composition.trackComposition, composition.videoComposition, compositor, output, {},
                                   {});
    std::atomic<double> progress = 0;
    int ends = 0;
    try {
      engine.run(stop.get_token(), progress);
    } catch (const CancelledError&) {
      ++ends;
    }
    EXPECT_EQ(ends, 1);
    EXPECT_LT(compositor.requests, 25);  // no frame asked for long after the stop
    EXPECT_LT(progress.load(), 1.0);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / ".stopped.mp4.partial"));
  }
}

TEST_F(CompositionExportTest, AFrameThatCannotBeDrawnFailsTheExportAndLeavesNoFile) {
  const Composition composition(record(), test::redScreenTemplate({120, 64}));
  const auto output = folder.path() / "undrawn.mp4";
  // At once, and with frames already queued for the encoder.
  for (const std::int64_t failAt : {0, 20}) {
    SCOPED_TRACE(failAt);
    FailingCompositor compositor(failAt);
    CompositionExportEngine engine(composition.trackComposition, composition.videoComposition, compositor, output, {},
                                   {});
    std::atomic<double> progress = 0;
    EXPECT_THROW(engine.run(std::stop_token(), progress), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / ".undrawn.mp4.partial"));
  }
}

TEST_F(CompositionExportTest, DestroyingARunningSessionWaitsForItsEnd) {
  const Composition composition(record(), test::redScreenTemplate({300, 600}));
  const auto output = folder.path() / "dropped.mp4";
  Future<void> ended;
  {
    const auto exporter = session(composition, output);
    ended = exporter->exportAsynchronously();
  }
  ASSERT_TRUE(ended.isReady());
  if (ended.hasError()) {
    EXPECT_THROW(ended.get(), CancelledError);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".dropped.mp4.partial"));
}

TEST_F(CompositionExportTest, AFileAlreadyThereIsNeverReplaced) {
  const Composition composition(record(), test::redScreenTemplate({300, 600}));
  const auto output = folder.path() / "taken.mp4";
  std::ofstream(output) << "the user's own file";
  const auto exporter = session(composition, output);
  EXPECT_ANY_THROW(exporter->exportAsynchronously().get());
  EXPECT_EQ(exporter->status(), Status::failed);
  EXPECT_NE(exporter->error(), nullptr);
  std::ifstream kept(output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
}

}  // namespace
}  // namespace rimlo
