// The recorder over a fake asset writer: its creation steps, the capture events, the status and
// finish(). The capture is a real one of a simulated device that is never connected: the test
// feeds it, or calls the tap as the capture would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "VidlaneRimlo/recording/ExternalDeviceRecorder.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecorderError.h"
#include "VidlaneRimlo/recording/SampleTimingMetadata.h"
#include "foundation/logging/LogRouter.h"
#include "media/core/HostClock.h"
#include "media/writer/AssetWriterError.h"
#include "tests/VidlaneRimlo/recording/FakeAssetWriter.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/TestKit.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using Case = ExternalDeviceRecorder::Status::Case;
using test::FakeAssetWriter;
using test::FakeAssetWriterScript;

// At 60000 ticks a second one frame of 1/60 s is exactly 1000 ticks and 99.5 s is 5970000, so the
// tests can compare times for equality.
MediaTime seconds(double value) {
  return MediaTime::fromSeconds(value, 60000);
}

// A device record of a simulated phone with the kit's capture setup, and recorders of it over
// fake writers.
class Recording {
 public:
  // The script is kept rather than used at once, because every call of make() builds a new fake
  // writer from it.
  explicit Recording(FakeAssetWriterScript script = {}) : script_(std::move(script)) {
    device = std::make_shared<ExternalDevice>(kId, "Phone", DeviceModel::fromID("iPhone15,2"),
                                              DeviceAvailability::available, kit.captureSetup());
  }
  // The frame of an iPhone 14 Pro in white, from the build's frame pack.
  static DeviceRimlo whiteRimlo() {
    // The resources must be in place before the frame is looked up. The function is static because
    // a member initializer calls it, before the constructor's body runs. The result is
    // dereferenced unchecked, so the model and finish must exist in the pack.
    test::useBuiltResources();
    return *DeviceRimlo::make(*DeviceModel::fromID("iPhone15,2"), DeviceFinish::white);
  }
  // The recorder is released first and the capture after it, while the writer, the device and the
  // kit they work with still exist.
  ~Recording() {
    recorder.reset();
    capture.reset();
  }

  // The usual setup: buffers run on the kit's pool and waits follow real time, so tests have to
  // poll for results.
  std::shared_ptr<ExternalDeviceRecorder> make(VideoDimensions dimensions = {64, 128}) {
    return make(dimensions, kit.pool(), Clock::system());
  }
  // A recorder whose buffers run on `pool` and whose times and waits follow `clock`.
  std::shared_ptr<ExternalDeviceRecorder> make(VideoDimensions dimensions, Executor& pool, Clock& clock) {
    // The factory notes the path and keeps the fake writer, which is how tests get at the inputs
    // afterwards. It captures this object, so the recorder must not outlive it.
    ExternalDeviceRecorder::Environment environment{[this](const std::filesystem::path& path) {
                                                      madeAt = path;
                                                      writer = std::make_shared<FakeAssetWriter>(script_);
                                                      return writer;
                                                    },
                                                    pool,
                                                    clock,
                                                    {}};
    // finish() looks at the buffers at this interval, so a short one keeps the tests that run on
    // the system clock quick.
    environment.bufferTimings.flushPollInterval = 1ms;
    // When creation throws, the assignment does not happen and the member keeps its former value.
    recorder = ExternalDeviceRecorder::make(device, folder.path() / "movie.mov", dimensions, rimlo, environment);
    return recorder;
  }
  // The device's capture, made as the live view would before the recording.
  std::shared_ptr<ExternalDeviceCapture> sharedCapture() {
    // Held here so that frames fed before the recorder exists go to the same capture that the
    // recorder then taps.
    if (!capture) capture = device->capture();
    return capture;
  }
  // Counts within one media type, in the order the inputs were added, so the two metadata inputs
  // are 0 for sample timing and 1 for orientation. It looks at the writer of the latest make().
  test::FakeAssetWriterInput& input(AssetMediaType type, int nth = 0) { return *writer->input(type, nth); }
  test::FakeAssetWriterInput& orientationInput() { return input(AssetMediaType::timedMetadata, 1); }
  test::FakeAssetWriterInput& sampleTimingInput() { return input(AssetMediaType::timedMetadata, 0); }
  // Every line of this recorder's logger.
  std::vector<std::string> recorderLines() const {
    // Other components write to the same captured log, so the lines are picked by category.
    std::vector<std::string> lines;
    for (const auto& entry : log.entries()) {
      if (entry.category == "ExternalDeviceRecorder") lines.push_back(entry.message);
    }
    return lines;
  }
  // Samples reach the input from the pool's threads some time after the call that delivered them,
  // so the tests wait for a count instead of reading at once.
  bool waitForSamples(AssetMediaType type, std::size_t count) {
    return test::eventually([&] { return input(type).samples().size() >= count; });
  }

  static constexpr const char* kId = "recorder-phone";
  // The order matters: the log is there before anything that writes to it and goes last, and the
  // kit comes before the phone that is built from it.
  LogCapture log;
  test::TestKit kit;
  test::SmallVirtualDevice phone{kit, kId};
  test::TemporaryFolder folder;
  ExternalDeviceRef device;
  DeviceRimlo rimlo = whiteRimlo();
  std::shared_ptr<ExternalDeviceCapture> capture;
  std::shared_ptr<FakeAssetWriter> writer;
  std::shared_ptr<ExternalDeviceRecorder> recorder;
  std::filesystem::path madeAt;

 private:
  FakeAssetWriterScript script_;
};

// Waits for the future and hands back the error it ended with. Both success and an error of
// another type give nullopt, but the second also fails the test, so a missing error and a wrong
// one can be told apart. The error is copied out as the type asked for.
template <class Error>
std::optional<Error> errorOf(const Future<void>& future) {
  try {
    future.get();
  } catch (const Error& error) {
    return error;
  } catch (...) {
    ADD_FAILURE() << "another error";
  }
  return std::nullopt;
}

bool isRecorderError(const Future<void>& future, ExternalDeviceRecorderError::Case expected) {
  const auto error = errorOf<ExternalDeviceRecorderError>(future);
  return error && error->errorCase() == expected;
}

// Drives one recorder per row through its tap calls and finish(), then looks at its status, the
// fake writer and the log. The session starts with the first usable frame, orientation or sample
// timing, and its time becomes the session's start.
TEST(ExternalDeviceRecorder, FollowsItsEventsStatusAndFinish) {
  struct Row {
    const char* name;
    FakeAssetWriterScript script;
    // State that must exist before creation, such as frames the capture already had or a file at
    // the output path.
    std::function<void(Recording&)> before;  // with the capture, before the recorder is made
    std::function<void(Recording&)> act;     // with the recorder
  };
  const auto video = [](double at) { return SampleBuffer::makeVideo(64, 128, seconds(at)); };
  // A negative time stands for an orientation whose since is not valid.
  const auto portrait = [](double at) {
    return CaptureOrientation{{64, 128},
                              CaptureDeviceOrientation::portrait,
                              CaptureRotationDirection::instant,
                              at < 0 ? MediaTime::invalid() : seconds(at)};
  };
  const Row rows[] = {
      {"a 1170 by 2532 device gives a video of 2532 by 2532",
       {},
       nullptr,
       [&](Recording& r) {
         // The loop has already made a recorder of 64 by 128, so the row drops it and makes one of
         // its own size. input() then refers to the new writer.
         r.recorder.reset();
         r.make({1170, 2532});
         const auto& settings = r.input(AssetMediaType::video).settings().video;
         ASSERT_TRUE(settings);
         // Both sides take the larger dimension, 2532, so the picture fits upright as well as
         // turned.
         EXPECT_EQ(settings->width, 2532);
         EXPECT_EQ(settings->height, 2532);
         EXPECT_EQ(settings->expectedSourceFrameDuration, MediaTime(1, 60));
         EXPECT_TRUE(r.input(AssetMediaType::video).expectsMediaDataInRealTime());
       }},
      {"an odd larger side is rounded up to even",
       {},
       nullptr,
       [&](Recording& r) {
         // The larger side is 519, which becomes 520.
         r.recorder.reset();
         r.make({241, 519});
         EXPECT_EQ(r.input(AssetMediaType::video).settings().video->width, 520);
       }},
      {"the writer's inputs, items and track associations follow the movie's layout",
       {},
       nullptr,
       [&](Recording& r) {
         // The order is part of the expectation: video, audio, sample timing, orientation. The
         // checks below use these positions.
         const auto inputs = r.writer->added();
         ASSERT_EQ(inputs.size(), 4u);
         std::vector<std::string> trackTypes;
         for (const auto& input : inputs) {
           ASSERT_EQ(input->metadata().size(), 1u);
           trackTypes.push_back(textOf(input->metadata()[0].value));
           EXPECT_TRUE(input->expectsMediaDataInRealTime());
         }
         EXPECT_EQ(trackTypes, (std::vector<std::string>{"ExternalDevice.Video", "ExternalDevice.Audio",
                                                         "ExternalDevice.SampleTimingMetadata",
                                                         "ExternalDevice.OrientationMetadata"}));
         // Compared by address: both metadata tracks must describe this very video input, not just
         // one of the same type.
         EXPECT_EQ(inputs[2]->describedInputs(), std::vector<const AssetWriterInput*>{inputs[0].get()});
         EXPECT_EQ(inputs[3]->describedInputs(), std::vector<const AssetWriterInput*>{inputs[0].get()});
         EXPECT_EQ(inputs[3]->settings().sourceFormatHint->keys().size(), 4u);
         const auto items = r.writer->metadata();
         ASSERT_EQ(items.size(), 3u);
         EXPECT_EQ(textOf(items[0].value), "Vidlane.ExternalDeviceRecorder.v1");
         EXPECT_EQ(textOf(items[1].value), "iPhone15,2");
         EXPECT_EQ(textOf(items[2].value), "white");
         EXPECT_EQ(r.madeAt, r.folder.path() / "movie.mov");
         // Creation alone starts no session; the status stays at preparing until something with a
         // valid time arrives.
         EXPECT_EQ(r.recorder->status().kind(), Case::preparing);
       }},
      {"a refused association is logged, not fatal",
       {.refusesAssociations = true},
       nullptr,
       [&](Recording& r) {
         // The recorder exists although both associations were refused, and a line names each of
         // them.
         EXPECT_TRUE(r.input(AssetMediaType::timedMetadata).describedInputs().empty());
         EXPECT_TRUE(
             r.log.contains("Unable to add association from SampleTimingMetadata track towards "
                            "ExternalDeviceVideo track."));
         EXPECT_TRUE(
             r.log.contains("Unable to add association from OrientationMetadata track towards "
                            "ExternalDeviceVideo track."));
       }},
      {"on a capture that had frames the recorder starts at the last of them",
       {},
       [&](Recording& r) {
         // Two frames, so the row can tell the last frame's time from the time the orientation
         // began.
         r.sharedCapture()->captureOutputDidOutput(video(99.5));
         r.sharedCapture()->captureOutputDidOutput(video(100));
       },
       [&](Recording& r) {
         // No event was sent since creation: what the capture replayed to the new tap was enough
         // to start.
         EXPECT_EQ(r.recorder->status().kind(), Case::started);
         EXPECT_EQ(r.writer->sessionStart(), seconds(100));
         ASSERT_TRUE(r.waitForSamples(AssetMediaType::video, 1));
         EXPECT_EQ(r.input(AssetMediaType::video).samples()[0]->presentationTime(), seconds(100));
         ASSERT_TRUE(test::eventually([&] { return !r.orientationInput().groups().empty(); }));
         // The orientation holds since the first frame, so its group begins at 99.5 s, half a
         // second before the session's start at 100 s. The recorder passes that earlier time on
         // unchanged.
         EXPECT_EQ(r.orientationInput().groups()[0].timeRange.start, seconds(99.5));
         ASSERT_TRUE(test::eventually([&] { return !r.sampleTimingInput().groups().empty(); }));
       }},
      {"sound before the session starts is dropped",
       {},
       nullptr,
       [&](Recording& r) {
         // The frame at 10 s starts the session. Sound at 9.9 s comes before that call and is
         // lost; sound at 10.01 s comes after it and is written.
         r.recorder->didOutputAudioSampleBuffer(SampleBuffer::makeAudio(480, seconds(9.9)));
         r.recorder->didOutputVideoSampleBuffer(video(10));
         r.recorder->didOutputAudioSampleBuffer(SampleBuffer::makeAudio(480, seconds(10.01)));
         ASSERT_TRUE(r.waitForSamples(AssetMediaType::audio, 1));
         ASSERT_TRUE(r.waitForSamples(AssetMediaType::video, 1));
         // Samples keep their order, so had the early one been taken it would be the first here.
         EXPECT_EQ(r.input(AssetMediaType::audio).samples().size(), 1u);
         EXPECT_EQ(r.input(AssetMediaType::audio).samples()[0]->presentationTime(), seconds(10.01));
       }},
      {"sample timings: before-samples ones are dropped, after-samples ones written; a written one starts",
       {},
       nullptr,
       [&](Recording& r) {
         // Of five changes two are written: recent samples at 5 s, which also starts the session,
         // and after samples at 7 s. The two from before samples are dropped, even the one at 6 s
         // in a running session, and the last has no valid time.
         r.recorder->didChangeSampleTiming({CaptureSampleTiming::beforeSamples, seconds(4)});
         EXPECT_EQ(r.recorder->status().kind(), Case::preparing);
         r.recorder->didChangeSampleTiming({CaptureSampleTiming::recentSamples, seconds(5)});
         EXPECT_EQ(r.writer->sessionStart(), seconds(5));
         r.recorder->didChangeSampleTiming({CaptureSampleTiming::beforeSamplesShortTimeout, seconds(6)});
         r.recorder->didChangeSampleTiming({CaptureSampleTiming::afterSamplesShortTimeout, seconds(7)});
         r.recorder->didChangeSampleTiming({CaptureSampleTiming::recentSamples, MediaTime::invalid()});
         ASSERT_TRUE(test::eventually([&] { return r.sampleTimingInput().groups().size() == 2; }));
         const auto groups = r.sampleTimingInput().groups();
         EXPECT_EQ(SampleTimingMetadata(groups[1]).sampleTimingChange.sampleTiming,
                   CaptureSampleTiming::afterSamplesShortTimeout);
         EXPECT_EQ(r.log.count("Before samples ExternalDeviceCapture.SampleTimingChange, dropping metadata."), 2u);
         // One more: the capture's replay at the tap's installation, before-samples without a time.
         EXPECT_EQ(r.log.count("No valid since for ExternalDeviceCapture.SampleTimingChange, dropping metadata."), 2u);
       }},
      {"an orientation without a valid since is dropped and starts nothing; a valid one starts",
       {},
       nullptr,
       [&](Recording& r) {
         // A dropped orientation must leave the status alone, or the session would start at a time
         // that does not exist.
         r.recorder->didChangeOrientation(portrait(-1));
         EXPECT_EQ(r.recorder->status().kind(), Case::preparing);
         EXPECT_TRUE(r.log.contains("No valid since for ExternalDeviceCapture.Orientation, dropping metadata."));
         // The first orientation with a valid time starts the session at that time, without any
         // frame.
         r.recorder->didChangeOrientation(portrait(3));
         EXPECT_EQ(r.recorder->status().kind(), Case::started);
         EXPECT_EQ(r.writer->sessionStart(), seconds(3));
         ASSERT_TRUE(test::eventually([&] { return r.orientationInput().groups().size() == 1; }));
       }},
      {"a device without a capture gets one; without samples it stays preparing",
       {},
       nullptr,
       [&](Recording& r) {
         // The recorder made the capture and holds the one tap on it. The device was never
         // connected, so nothing runs and no event can start the session.
         const auto capture = r.device->capture();
         EXPECT_EQ(capture->installedTapCount(), 1u);
         EXPECT_FALSE(capture->isRunning());
         EXPECT_EQ(r.recorder->status().kind(), Case::preparing);
       }},
      {"finish() writes the closing groups, marks every input finished and ends at the host time",
       {},
       nullptr,
       [&](Recording& r) {
         // finish() needs a started session to succeed, and one frame is enough for that.
         r.recorder->didOutputVideoSampleBuffer(video(1));
         // The session ends at the host time of the finish, not at the last frame's time, so it is
         // bounded by readings on both sides.
         const MediaTime before = HostClock::now();
         const auto finished = r.recorder->finish();
         // The status changes within the call itself, before the future is complete.
         EXPECT_EQ(r.recorder->status().kind(), Case::finished);
         ASSERT_NO_THROW(finished.get());
         const MediaTime after = HostClock::now();
         ASSERT_TRUE(r.writer->sessionEnd());
         EXPECT_GE(*r.writer->sessionEnd(), before);
         EXPECT_LE(*r.writer->sessionEnd(), after);
         const auto closing = r.orientationInput().groups().back();
         // The closing groups start a minute after the session's end, for orientation and sample
         // timing alike: a session ending at 500 s has them at 560 s.
         EXPECT_EQ(closing.timeRange.start, *r.writer->sessionEnd() + MediaTime(60, 1));
         EXPECT_EQ(r.sampleTimingInput().groups().back().timeRange.start, closing.timeRange.start);
         // Each input is marked exactly once; the count would show a second marking.
         for (const auto& input : r.writer->added()) EXPECT_EQ(input->markedFinished.load(), 1);
         EXPECT_EQ(r.device->capture()->installedTapCount(), 0u);
         EXPECT_TRUE(r.log.contains("Finished recording."));
         EXPECT_TRUE(r.log.contains("Video frames received: 1, written: 1, skipped: 0, dropped: 0"));
         // A second call logs the line and gives the same outcome.
         EXPECT_NO_THROW(r.recorder->finish().get());
         EXPECT_EQ(r.log.count("Unable to finish recording, not in correct state to transition to the Stopped "
                               "status."),
                   1u);
         EXPECT_EQ(r.writer->finishCalls.load(), 1);
       }},
      {"finish() of a recording that never started removes the tap, cancels the writer and throws",
       {},
       [&](Recording& r) { std::ofstream(r.folder.path() / "movie.mov") << "header"; },
       [&](Recording& r) {
         // Nothing was recorded, so there is no session to end: the writer is cancelled and the
         // status becomes failed instead of finished.
         const auto finished = r.recorder->finish();
         EXPECT_TRUE(isRecorderError(finished, ExternalDeviceRecorderError::Case::finalizationFailed));
         EXPECT_TRUE(r.writer->cancelled.load());
         // The fake writer puts nothing on the disk, so the row wrote a file there beforehand to
         // see it removed.
         EXPECT_FALSE(std::filesystem::exists(r.folder.path() / "movie.mov"));
         EXPECT_EQ(r.device->capture()->installedTapCount(), 0u);
         EXPECT_EQ(r.recorder->status().kind(), Case::failed);
         EXPECT_TRUE(
             r.log.contains("Unable to finish recording, not in correct state to transition to the Stopped "
                            "status."));
         // A frame on its way now starts nothing.
         r.recorder->didOutputVideoSampleBuffer(video(1));
         EXPECT_FALSE(r.writer->sessionStart());
         EXPECT_TRUE(isRecorderError(r.recorder->finish(), ExternalDeviceRecorderError::Case::finalizationFailed));
       }},
      {"a writer that fails turns the status to failed; later frames start nothing; finish() throws its error",
       {},
       nullptr,
       [&](Recording& r) {
         r.recorder->didOutputVideoSampleBuffer(video(1));
         r.writer->fail(std::make_exception_ptr(std::runtime_error("No space left on device")));
         // The failure reaches the recorder asynchronously, so the row waits for the status before
         // it sends more frames.
         ASSERT_TRUE(test::eventually([&] { return r.recorder->status().kind() == Case::failed; }));
         EXPECT_TRUE(r.log.contains("Observed an error in AVAssetWriter. error: No space left on device"));
         EXPECT_TRUE(r.log.contains("Status changed to failed(No space left on device)."));
         r.recorder->didOutputVideoSampleBuffer(video(2));
         r.recorder->didOutputVideoSampleBuffer(video(3));
         // One line for each of the two frames that came after the failure.
         EXPECT_EQ(r.log.count("Session not in preparing status, can't start session."), 2u);
         // The error is kept, so each call throws the same one rather than a general recorder
         // error.
         for (int call = 0; call < 2; ++call) {
           const auto error = errorOf<std::runtime_error>(r.recorder->finish());
           ASSERT_TRUE(error);
           EXPECT_STREQ(error->what(), "No space left on device");
         }
       }},
      {"a writer that fails while finishing makes finish() throw its error",
       {.finishFails = true,
        .finishError = std::make_exception_ptr(AssetWriterError(AssetWriterError::Case::encoderFailed, "gone"))},
       nullptr,
       [&](Recording& r) {
         r.recorder->didOutputVideoSampleBuffer(video(1));
         // The writer's own error comes through with its type and case, not wrapped in a recorder
         // error.
         const auto error = errorOf<AssetWriterError>(r.recorder->finish());
         ASSERT_TRUE(error);
         EXPECT_EQ(error->errorCase(), AssetWriterError::Case::encoderFailed);
         EXPECT_TRUE(r.log.contains("AVAssetWriter failed to finish writing. Status: 3 Error: "));
         // The status was set when finish() was called, and the writer's later failure does not
         // take it back. The caller learns of it from the future.
         EXPECT_EQ(r.recorder->status().kind(), Case::finished);
       }},
      {"a writer that fails to finish without an error of its own gives finalizationFailed",
       {.finishFails = true},
       nullptr,
       [&](Recording& r) {
         // With no error from the writer to pass on, the recorder supplies its own.
         r.recorder->didOutputVideoSampleBuffer(video(1));
         EXPECT_TRUE(isRecorderError(r.recorder->finish(), ExternalDeviceRecorderError::Case::finalizationFailed));
       }},
      {"a flush that cannot end because the writer failed ends finish() with the writer's error",
       {},
       nullptr,
       [&](Recording& r) {
         r.recorder->didOutputVideoSampleBuffer(video(1));
         // The first frame must be through before the input stops; otherwise it could be the one
         // that waits.
         ASSERT_TRUE(r.waitForSamples(AssetMediaType::video, 1));
         r.input(AssetMediaType::video).setReady(false);
         // This frame stays in the buffer, so the finish cannot complete its flush and keeps
         // polling.
         r.recorder->didOutputVideoSampleBuffer(video(2));
         const auto finished = r.recorder->finish();
         // The input never takes the frame; its writer then fails.
         r.input(AssetMediaType::video).setFailure(std::make_exception_ptr(std::runtime_error("encoder gone")));
         // A bounded wait, so that a finish which never ends fails the row instead of hanging the
         // run.
         ASSERT_TRUE(finished.waitFor(5s));
         const auto error = errorOf<std::runtime_error>(finished);
         ASSERT_TRUE(error);
         EXPECT_STREQ(error->what(), "encoder gone");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Recording recording(row.script);
    if (row.before) row.before(recording);
    // Made after the row's first step, so that frames or files from there are already present.
    recording.make();
    row.act(recording);
    // Checked for every row: each line carries the recorder's number. A dot does not match a line
    // break, so a message of two lines would fail as well.
    const std::regex head(R"(^\[Recorder_[0-9]+\] .*)");
    for (const auto& line : recording.recorderLines()) EXPECT_TRUE(std::regex_match(line, head)) << line;
  }
}

// Each row breaks one step of the creation and expects the exception, a log line that names the
// step, and no tap left on the capture.
TEST(ExternalDeviceRecorder, CreationFailsWithTheStepThatFailed) {
  struct Row {
    const char* name;
    FakeAssetWriterScript script;
    std::string line;
    // Takes an exception pointer so that rows can test for errors of different types.
    std::function<bool(std::exception_ptr)> expected;
  };
  // Builds a check for one error case. The case is captured by value because the check is called
  // after this function has returned; any other exception type counts as no match.
  const auto recorderError = [](ExternalDeviceRecorderError::Case expected) {
    return [expected](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const ExternalDeviceRecorderError& thrown) {
        return thrown.errorCase() == expected;
      } catch (...) {
        return false;
      }
    };
  };
  const auto setupFailed = recorderError(ExternalDeviceRecorderError::Case::setupFailed);
  const Row rows[] = {
      {"video input refused",
       {.refusedInputs = {AssetMediaType::video}},
       "Unable to add ExternalDevice.Video AVAssetWriterInput to AVAssetWriter.",
       setupFailed},
      {"audio input refused",
       {.refusedInputs = {AssetMediaType::audio}},
       "Unable to add ExternalDevice.Audio AVAssetWriterInput to AVAssetWriter.",
       setupFailed},
      {"metadata inputs refused",
       {.refusedInputs = {AssetMediaType::timedMetadata}},
       "Unable to add SampleTimingMetadata AVAssetWriterInput to AVAssetWriter.",
       setupFailed},
      {"writing does not start, no error",
       {.startFails = true},
       "AVAssetWriter failed to start writing: (null)",
       setupFailed},
      {"writing does not start, with the writer's error",
       {.startError = std::make_exception_ptr(std::runtime_error("disk gone")), .startFails = true},
       "AVAssetWriter failed to start writing: disk gone",
       [](std::exception_ptr error) {
         // Here the writer has an error of its own, so that error is expected unchanged instead of
         // setupFailed.
         try {
           std::rethrow_exception(error);
         } catch (const std::runtime_error& thrown) {
           return std::string(thrown.what()) == "disk gone";
         }
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Recording recording(row.script);
    std::exception_ptr thrown;
    try {
      recording.make();
    } catch (...) {
      thrown = std::current_exception();
    }
    // Stops before the pointer is rethrown if creation succeeded, since rethrowing a null pointer
    // is not allowed.
    ASSERT_TRUE(thrown);
    EXPECT_TRUE(row.expected(thrown));
    EXPECT_TRUE(recording.log.contains(row.line)) << row.line;
    // A recorder that was never returned must not stay connected to the device.
    EXPECT_EQ(recording.device->capture()->installedTapCount(), 0u);
  }

  {
    SCOPED_TRACE("a device without a capture device");
    Recording recording;
    // The kit has no device of this ID, so the capture cannot be made. It replaces the usual
    // device before make() is called.
    auto stranger = std::make_shared<ExternalDevice>("no-such-device", "Gone", DeviceModel::fromID("iPhone15,2"),
                                                     DeviceAvailability::available, recording.kit.captureSetup());
    recording.device = stranger;
    EXPECT_THROW(recording.make(), ExternalDeviceCaptureError);
    // Shows that the creation got as far as the tap, so the error comes from the capture and not
    // from the writer's setup.
    EXPECT_TRUE(recording.log.contains("Installing tap on external device no-such-device."));
  }
}

// Both recorders belong to separate fixtures, so the number is shared by the whole process. The
// difference of exactly 1 holds because nothing else makes a recorder between the two calls.
TEST(ExternalDeviceRecorder, IsNumberedInTheOrderMade) {
  Recording first;
  Recording second;
  const auto a = first.make();
  const auto b = second.make();
  const std::regex shape("Recorder_([0-9]+)");
  std::smatch one, two;
  ASSERT_TRUE(std::regex_match(a->identifier(), one, shape));
  ASSERT_TRUE(std::regex_match(b->identifier(), two, shape));
  EXPECT_EQ(std::stoi(two[1]), std::stoi(one[1]) + 1);
  EXPECT_TRUE(first.log.contains("[" + a->identifier() + "] Setting up AVAssetWriter."));
  EXPECT_TRUE(first.log.contains("[" + a->identifier() + "] AVAssetWriter ready to add inputs to. outputURL: file://"));
}

// Stops the input for good, counts which frames are let through as the buffer fills, then lets it
// catch up.
TEST(ExternalDeviceRecorder, PassesEverySecondFrameWhileTheEncoderFallsBehind) {
  Recording recording;
  recording.make();
  auto& video = recording.input(AssetMediaType::video);
  video.setReady(false);
  const auto frame = [](int n) { return SampleBuffer::makeVideo(64, 128, seconds(1 + n / 60.0)); };
  int n = 0;
  // 31 frames wait without any effect on the rate.
  for (; n < 31; ++n) recording.recorder->didOutputVideoSampleBuffer(frame(n));
  EXPECT_FALSE(recording.log.contains("Encoder falling behind"));
  // Of these ten, every second one is passed: 5 more wait and 5 are skipped. The line appears
  // once, when the rate changes, not for each frame.
  for (; n < 41; ++n) recording.recorder->didOutputVideoSampleBuffer(frame(n));
  EXPECT_EQ(recording.log.count("Encoder falling behind, recording at half frame rate."), 1u);
  auto counted = recording.recorder->statistics();
  EXPECT_EQ(counted.received, 41);
  EXPECT_EQ(counted.skipped, 5);  // of the 10 after the 31st
  // The encoder catches up: once nothing waits, every frame is passed again.
  ASSERT_TRUE(test::eventually([&] { return recording.recorder->statistics().peakBufferFill == 36; }));
  // The wait above matters: appends run on the pool, and an input that became ready sooner would
  // take frames before all 36 had been in the buffer together.
  video.setReady(true);
  // The full rate returns only when nothing waits, so all 31 + 5 frames must be written before the
  // next one is sent.
  ASSERT_TRUE(test::eventually([&] { return recording.recorder->statistics().written == 36; }));
  // Four frames at full rate bring the totals to 41 + 4 = 45 received and 36 + 4 = 40 written,
  // with the skipped ones still at 5.
  for (int more = 0; more < 4; ++more, ++n) recording.recorder->didOutputVideoSampleBuffer(frame(n));
  EXPECT_EQ(recording.log.count("Encoder caught up, recording at full frame rate again."), 1u);
  ASSERT_NO_THROW(recording.recorder->finish().get());
  counted = recording.recorder->statistics();
  EXPECT_EQ(counted.received, 45);
  EXPECT_EQ(counted.written, 40);
  EXPECT_EQ(counted.skipped, 5);
  EXPECT_EQ(counted.dropped, 0);
  // The peak is the highest fill ever seen; the catch-up does not lower it.
  EXPECT_EQ(counted.peakBufferFill, 36);
}

// Runs `work` on a thread of its own while this one runs `pool`, as the pool's threads would:
// for steps that wait on a buffer's queue (a readiness report from an encoder's thread).
void whileRunning(test::ManualExecutor& pool, const std::function<void()>& work) {
  // The flag is atomic because two threads use it. An exception must not leave the work, as it
  // would end the whole process from that thread.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  while (!done.load()) {
    pool.runAll();
    std::this_thread::yield();
  }
  worker.join();
  // Picks up whatever was queued after the loop's last pass.
  pool.runAll();
}

// An encoder that codes one picture in 25 ms of the test's clock and holds at most five (a
// picture coding, four waiting in its threads): its input is ready while it holds fewer. The
// test moves it on with complete() at doneAt.
class SlowEncoder {
 public:
  static constexpr int kHeld = 5;
  // 25 ms a picture is 40 pictures a second: too slow for 60 frames a second, fast enough for 30.
  // So the backlog grows at full rate and shrinks at half rate.
  static constexpr Clock::Duration kPerPicture = std::chrono::milliseconds(25);

  SlowEncoder(test::FakeAssetWriterInput& input, test::ManualExecutor& pool, ManualClock& clock)
      : input_(input), pool_(pool), clock_(clock) {
    // On the buffer's queue, which the test thread runs.
    input_.onAppend = [this](const SampleBufferRef& sample) {
      taken.push_back(sample->presentationTime());
      // Only the first picture starts the clock; those behind it get their time in complete() when
      // their turn comes.
      if (++held_ == 1) doneAt = clock_.now() + kPerPicture;
      // The fifth picture fills the encoder. The report comes from inside the append, on the
      // buffer's queue, so it needs no second thread.
      if (held_ == kHeld) input_.setReady(false);
      return true;
    };
  }
  // The picture in work is coded; a place is free again, which the encoder's thread reports.
  void complete() {
    // May be called only while a picture is in work, that is while doneAt is set.
    --held_;
    // Counted from the last completion and not from the present time, so that a late call does not
    // slow the encoder down: 25 ms is followed by 50 ms.
    doneAt = held_ > 0 ? std::optional(*doneAt + kPerPicture) : std::nullopt;
    // An encoder that never filled up has nothing to report. Otherwise the report waits for the
    // buffer's queue, and the flush it sets off can fill the free place before this returns.
    if (!input_.isReadyForMoreMediaData()) whileRunning(pool_, [this] { input_.setReady(true); });
  }

  // Empty while the encoder has nothing to do.
  std::optional<Clock::TimePoint> doneAt;
  std::vector<MediaTime> taken;

 private:
  test::FakeAssetWriterInput& input_;
  test::ManualExecutor& pool_;
  ManualClock& clock_;
  int held_ = 0;
};

// Simulates the recorder and a slow encoder on one manual clock, where the half rate has to keep
// the backlog small without losing a frame unrecorded.
TEST(ExternalDeviceRecorder, KeepsUpWithAnEncoderTooSlowForSixtyFramesASecond) {
  Recording recording;
  test::ManualExecutor pool;
  ManualClock clock;
  // Creation runs on a second thread so that the pool is served in case it waits for work there.
  whileRunning(pool, [&] { recording.make({64, 128}, pool, clock); });
  SlowEncoder encoder(recording.input(AssetMediaType::video), pool, clock);
  const auto& recorder = recording.recorder;

  // Ten seconds at 60 frames a second, each event at its time, then on to the next moment the
  // encoder falls behind: the ring is at its fullest when the recording stops.
  constexpr int kFrames = 600;
  const auto fallingBehind = [&] {
    return recording.log.count("Encoder falling behind, recording at half frame rate.");
  };
  // Filled when frame 600 is due; from then on the loop looks for one more fall behind.
  std::optional<std::size_t> fallenBehindInTenSeconds;
  const Clock::TimePoint start = clock.now();
  // Multiplied before dividing, so the rounding does not add up: frame 1 is due at 16666666 ns and
  // frame 3 at exactly 50 ms. The factor is 64 bits wide, which an int would not be enough for.
  const auto arrival = [&](int n) { return start + std::chrono::nanoseconds(n * 1'000'000'000LL / 60); };
  const auto frameTime = [](int n) { return MediaTime(60000 + 1000 * n, 60000); };
  int n = 0;
  // Each turn handles the earlier of two events, the encoder's next completion or the next frame.
  // Frame 0 comes at 0 ms, frame 1 at 16.7, the first completion at 25, frame 2 at 33.3.
  while (true) {
    if (n == kFrames) fallenBehindInTenSeconds = fallingBehind();
    if (fallenBehindInTenSeconds && fallingBehind() > *fallenBehindInTenSeconds) break;
    // At equal times the completion goes first, so the arriving frame finds the free place.
    if (encoder.doneAt && *encoder.doneAt <= arrival(n)) {
      clock.advance(*encoder.doneAt - clock.now());
      encoder.complete();
      continue;
    }
    clock.advance(arrival(n) - clock.now());
    recorder->didOutputVideoSampleBuffer(SampleBuffer::makeVideo(64, 128, frameTime(n)));
    // Lets the buffer handle this frame before time moves on, so the encoder takes it at its
    // arrival time.
    pool.runAll();
    ++n;
  }
  // Makes sure the ten seconds did reach the half rate; otherwise the checks below would prove
  // little.
  EXPECT_GT(*fallenBehindInTenSeconds, 0u);
  EXPECT_EQ(recorder->statistics().received, n);

  // Stopping: the frames waiting go to the encoder, then the movie completes.
  const Clock::TimePoint stoppedAt = clock.now();
  const auto finished = recorder->finish();
  // Takes exactly one task from the pool, the finish itself. It blocks until the buffers are
  // empty, so on the test thread nothing could move the clock or run the buffers.
  std::thread finisher([&] { pool.runNext(); });
  // The finish waits for the buffers on the clock; the pool runs and time moves on once it
  // does (the finish itself runs on the thread above).
  ASSERT_TRUE(test::eventually([&] { return clock.pendingTimers() > 0; }));
  // One line for each of the four buffers: video, audio and two of metadata. The limit of 5 s on
  // the manual clock ends the loop if a buffer never empties.
  while (recording.log.count("Complete buffer is flushed.") < 4 && clock.now() - stoppedAt < 5s) {
    // Steps to the next completion, but by 5 ms at most, so that the finish's polls also come due
    // when the encoder is idle.
    const Clock::TimePoint next = std::min(encoder.doneAt.value_or(clock.now() + 5ms), clock.now() + 5ms);
    clock.advance(next - clock.now());
    if (encoder.doneAt && *encoder.doneAt <= clock.now()) encoder.complete();
    pool.runAll();
  }
  const Clock::Duration stopping = clock.now() - stoppedAt;
  ASSERT_TRUE(finished.waitFor(5s));
  finisher.join();
  EXPECT_NO_THROW(finished.get());
  // Measured on the manual clock, so the machine's speed plays no part. At 25 ms each, 1500 ms is
  // time for 60 pictures.
  EXPECT_LE(stopping, 1500ms);

  // The ring stayed below the threshold and a frame; every frame is accounted for.
  const auto counted = recorder->statistics();
  EXPECT_GT(counted.peakBufferFill, ExternalDeviceRecorder::kHalfRateThreshold);
  EXPECT_LE(counted.peakBufferFill, ExternalDeviceRecorder::kHalfRateThreshold + 1);
  EXPECT_EQ(counted.dropped, 0);
  EXPECT_EQ(counted.received, counted.written + counted.skipped + counted.dropped);
  // The recorder's count must match what the encoder itself was handed.
  EXPECT_EQ(static_cast<std::int64_t>(encoder.taken.size()), counted.written);
  // At half rate every second frame is passed, never fewer; the encoder gets them in order.
  for (std::size_t i = 1; i < encoder.taken.size(); ++i) {
    ASSERT_GT(encoder.taken[i], encoder.taken[i - 1]);
    // In ticks of 1/60000 s, 1000 is the next frame and 2000 means one was left out. A gap of 3000
    // would mean two in a row were skipped.
    EXPECT_LE((encoder.taken[i] - encoder.taken[i - 1]).value, 2000) << "after frame " << i;
  }
  // Each fall behind is followed by a catch-up, but the last, which the stop cut short.
  EXPECT_EQ(recording.log.count("Encoder caught up, recording at full frame rate again.") + 1, fallingBehind());
  // The closing line has to carry the same numbers as the statistics.
  EXPECT_TRUE(recording.log.contains("Video frames received: " + std::to_string(n) +
                                     ", written: " + std::to_string(counted.written) +
                                     ", skipped: " + std::to_string(counted.skipped) + ", dropped: 0"));
}

}  // namespace
}  // namespace rimlo
