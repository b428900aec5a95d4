#include <gtest/gtest.h>

#include <thread>

#include "VidlaneRimlo/capture/ExternalDeviceCapture.h"
#include "VidlaneRimlo/capture/TokenBucket.h"
#include "foundation/logging/LogRouter.h"
#include "tests/support/CaptureTestSupport.h"
#include "tests/support/ErrorTexts.h"
#include "tests/support/TestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using test::RecordingTap;
using Timing = CaptureSampleTiming;

ExternalDeviceCapture::Timings fastTimings() {
  ExternalDeviceCapture::Timings timings;
  timings.waitWithoutDeviceInformation = 20ms;
  timings.connectTimeLimit = 150ms;
  return timings;
}

// Index of the first message containing `text` at or after `from`, or -1.
long indexOf(const std::vector<std::string>& messages, const std::string& text, long from = 0) {
  for (long i = std::max(0L, from); i < static_cast<long>(messages.size()); ++i) {
    if (messages[i].find(text) != std::string::npos) return i;
  }
  return -1;
}

TEST(ExternalDeviceCapture, ConnectRunsThePipelineAndTapsSeeEventsInOrder) {
  test::TestKit kit;
  test::SmallVirtualDevice simulated(kit, "capture-connect");
  LogCapture log;
  TokenBucket& bucket = kit.tokenBucket();
  auto capture = ExternalDeviceCapture::create("capture-connect", kit.context(), fastTimings());
  auto tap = std::make_shared<RecordingTap>();
  auto subscription = capture->addTap(tap);
  // Never connected: the replay is only the before-samples timing with an invalid time.
  ASSERT_EQ(tap->count(), 1u);
  auto replay = std::get<CaptureSampleTimingChange>(tap->events()[0]);
  EXPECT_EQ(replay.sampleTiming, Timing::beforeSamples);
  EXPECT_FALSE(replay.since.isValid);

  capture->connect().get();
  EXPECT_TRUE(capture->isRunning());
  ASSERT_TRUE(test::eventually([&] {
    return tap->eventsOf<RecordingTap::Video>().size() >= 5 && tap->eventsOf<RecordingTap::Audio>().size() >= 5;
  }));

  // First events: replay, the reconnect's before-samples, then the first frame's timing, the frame, its orientation.
  const auto events = tap->events();
  std::vector<RecordingTap::Event> head;
  for (const auto& event : events) {
    if (!std::holds_alternative<RecordingTap::Audio>(event)) head.push_back(event);
    if (head.size() == 5) break;
  }
  ASSERT_EQ(head.size(), 5u);
  EXPECT_EQ(std::get<CaptureSampleTimingChange>(head[1]).sampleTiming, Timing::beforeSamples);
  const auto recent = std::get<CaptureSampleTimingChange>(head[2]);
  EXPECT_EQ(recent.sampleTiming, Timing::recentSamples);
  const auto firstFrame = std::get<RecordingTap::Video>(head[3]).sample;
  EXPECT_EQ(recent.since, firstFrame->presentationTime());
  const auto orientation = std::get<CaptureOrientation>(head[4]);
  EXPECT_EQ(orientation.deviceOrientation, CaptureDeviceOrientation::portrait);
  EXPECT_EQ(orientation.lastRotationDirection, CaptureRotationDirection::instant);
  EXPECT_EQ(orientation.dimensions, (VideoDimensions{64, 128}));
  EXPECT_EQ(orientation.since, firstFrame->presentationTime());

  // Presentation times rise within each kind.
  for (auto samples : {tap->eventsOf<RecordingTap::Video>()}) {
    for (std::size_t i = 1; i < samples.size(); ++i) {
      EXPECT_LT(samples[i - 1].sample->presentationTime(), samples[i].sample->presentationTime());
    }
  }
  const auto audio = tap->eventsOf<RecordingTap::Audio>();
  for (std::size_t i = 1; i < audio.size(); ++i) {
    EXPECT_LT(audio[i - 1].sample->presentationTime(), audio[i].sample->presentationTime());
  }

  const auto messages = log.messages();
  long at = 0;
  for (const char* line :
       {"Creating AVCaptureDevice with uniqueID capture-connect.",
        "Created AVCaptureDevice with uniqueID capture-connect.", "Setting up audio output.",
        "Setup for audio output completed.", "Setting up video output.", "Setup for video output completed.",
        "Reconnecting to capture-connect", "Removing inputs from session", "Creating new AVCaptureDeviceInput",
        "Created new AVCaptureDeviceInput", "Subscribing to AVCaptureDeviceInput.Port format notifications.",
        "Waiting for connection token to become available", "Connection token become available",
        "Added AVCaptureDevice as input to AVCaptureSession", "Starting AVCaptureSession", "Started AVCaptureSession",
        "Waiting 2 seconds for device capture-connect to become connected again since "
        "AppleMobileDeviceService is not available.",
        "Finished waiting."}) {
    const long found = indexOf(messages, line, at);
    EXPECT_GE(found, at) << "missing or out of order: " << line;
    if (found >= 0) at = found + 1;
  }
  EXPECT_TRUE(log.contains("AVCaptureSession did start running for device capture-connect."));
  EXPECT_TRUE(
      log.contains("AVCaptureInputPort format description did change for device capture-connect. "
                   "Format description: video/x-raw"));

  // A second connect on the running session changes nothing, not even the timing.
  const auto timingsBefore = tap->eventsOf<CaptureSampleTimingChange>().size();
  capture->connect().get();
  EXPECT_TRUE(log.contains("Session already running, won't connect to input again."));
  EXPECT_EQ(tap->eventsOf<CaptureSampleTimingChange>().size(), timingsBefore);
  EXPECT_TRUE(bucket.isFull());

  // A reconnect on the running session swaps the input while it runs and frames come back,
  // announced by before-samples and then recent samples again.
  capture->reconnect().get();
  EXPECT_TRUE(log.contains("AVCaptureSession already running"));
  EXPECT_TRUE(capture->isRunning());
  const auto videosBefore = tap->eventsOf<RecordingTap::Video>().size();
  ASSERT_TRUE(test::eventually([&] { return tap->eventsOf<RecordingTap::Video>().size() >= videosBefore + 3; }));
  const auto timings = tap->eventsOf<CaptureSampleTimingChange>();
  ASSERT_GE(timings.size(), timingsBefore + 2);
  EXPECT_EQ(timings[timingsBefore].sampleTiming, Timing::beforeSamples);
  EXPECT_EQ(timings[timingsBefore + 1].sampleTiming, Timing::recentSamples);
  EXPECT_EQ(capture->inputPortObserverCount(), 2u);
}

TEST(ExternalDeviceCapture, ALaterTapGetsTheLastFrameOrientationAndTimingAtOnce) {
  test::TestKit kit;
  test::SmallVirtualDevice simulated(kit, "capture-replay");
  auto capture = ExternalDeviceCapture::create("capture-replay", kit.context(), fastTimings());
  auto first = std::make_shared<RecordingTap>();
  auto firstSubscription = capture->addTap(first);
  capture->connect().get();
  ASSERT_TRUE(test::eventually([&] { return first->eventsOf<RecordingTap::Video>().size() >= 2; }));
  auto current = *capture->orientation();
  current.lastRotationDirection = CaptureRotationDirection::clockwise;
  capture->publishOrientation(current);

  // Stop frames so the replay can be compared with the last live frame.
  simulated.device->setStalled(true);
  std::this_thread::sleep_for(100ms);
  const auto firstCount = first->count();
  auto later = std::make_shared<RecordingTap>();
  auto laterSubscription = capture->addTap(later);
  const auto replay = later->events();
  ASSERT_EQ(replay.size(), 3u);
  EXPECT_EQ(std::get<RecordingTap::Video>(replay[0]).sample, capture->previousVideoSampleBuffer());
  EXPECT_EQ(std::get<RecordingTap::Video>(replay[0]).sample, first->eventsOf<RecordingTap::Video>().back().sample);
  EXPECT_EQ(std::get<CaptureOrientation>(replay[1]).lastRotationDirection, CaptureRotationDirection::instant);
  EXPECT_EQ(std::get<CaptureSampleTimingChange>(replay[2]).sampleTiming, Timing::recentSamples);
  // Nothing was re-sent to the tap already installed (audio may still flow).
  std::size_t nonAudio = 0;
  const auto all = first->events();
  for (std::size_t i = firstCount; i < all.size(); ++i)
    nonAudio += !std::holds_alternative<RecordingTap::Audio>(all[i]);
  EXPECT_EQ(nonAudio, 0u);
}

TEST(ExternalDeviceCapture, ATapReleasedInItsOwnCallbackIsNeverCalledAgain) {
  test::TestKit kit;
  test::SmallVirtualDevice simulated(kit, "capture-release");
  LogCapture log;
  auto capture = ExternalDeviceCapture::create("capture-release", kit.context(), fastTimings());
  auto quitter = std::make_shared<RecordingTap>();
  auto stayer = std::make_shared<RecordingTap>();
  auto quitterSubscription = std::make_shared<ExternalDeviceCapture::TapSubscription>(capture->addTap(quitter));
  auto stayerSubscription = capture->addTap(stayer);
  std::atomic<bool> released{false};
  std::atomic<int> callsAfterRelease{0};
  std::atomic<int> videos{0};
  quitter->onEvent = [&](const RecordingTap::Event& event) {
    if (released) ++callsAfterRelease;
    if (std::holds_alternative<RecordingTap::Video>(event) && ++videos == 3) {
      quitterSubscription->reset();
      released = true;
    }
  };
  capture->connect().get();
  ASSERT_TRUE(test::eventually([&] { return released.load(); }));
  const auto stayerAt = stayer->eventsOf<RecordingTap::Video>().size();
  ASSERT_TRUE(test::eventually([&] { return stayer->eventsOf<RecordingTap::Video>().size() >= stayerAt + 3; }));
  EXPECT_EQ(callsAfterRelease.load(), 0);
  EXPECT_EQ(capture->installedTapCount(), 1u);

  // The same when the released subscription held the last reference to the capture: it is
  // released on its own delivery thread, and its pipeline stops without deadlock.
  auto lastHolder = std::make_shared<RecordingTap>();
  auto lastSubscription = std::make_shared<ExternalDeviceCapture::TapSubscription>(capture->addTap(lastHolder));
  std::atomic<bool> lastReleased{false};
  std::atomic<int> lastCallsAfter{0};
  std::atomic<bool> releasing{false};
  lastHolder->onEvent = [&](const RecordingTap::Event& event) {
    if (lastReleased) ++lastCallsAfter;
    // Marked released once the release has returned: a sound delivery already under way on its
    // own thread while the picture's release runs is not a call after it.
    if (std::holds_alternative<RecordingTap::Video>(event) && !releasing.exchange(true)) {
      lastSubscription->reset();
      lastReleased = true;
    }
  };
  stayerSubscription.reset();
  std::weak_ptr<ExternalDeviceCapture> weakCapture = capture;
  capture.reset();
  ASSERT_TRUE(test::eventually([&] { return log.contains("Deinit ExternalDeviceCapture, capture-release"); }));
  EXPECT_TRUE(weakCapture.expired());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lastCallsAfter.load(), 0);
}

TEST(ExternalDeviceCapture, ReleasingTheCaptureStopsItsPipeline) {
  test::TestKit kit;
  test::SmallVirtualDevice simulated(kit, "capture-stop");
  LogCapture log;
  auto capture = ExternalDeviceCapture::create("capture-stop", kit.context(), fastTimings());
  auto tap = std::make_shared<RecordingTap>();
  std::optional<ExternalDeviceCapture::TapSubscription> subscription(capture->addTap(tap));
  capture->connect().get();
  ASSERT_TRUE(test::eventually([&] { return tap->eventsOf<RecordingTap::Video>().size() >= 2; }));
  subscription.reset();
  capture.reset();  // the last reference: stops the pipeline and joins its threads here
  EXPECT_TRUE(log.contains("Deinit ExternalDeviceCapture, capture-stop"));
  // The observers went first, so the stop itself is not reported as a session event.
  EXPECT_FALSE(log.contains("AVCaptureSession did stop running for device capture-stop."));
  const auto count = tap->count();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(tap->count(), count);
}

TEST(ExternalDeviceCapture, AVanishingDeviceIsReportedAndStopsFrames) {
  test::TestKit kit;
  auto simulated = std::make_unique<test::SmallVirtualDevice>(kit, "capture-vanish");
  LogCapture log;
  auto capture = ExternalDeviceCapture::create("capture-vanish", kit.context(), fastTimings());
  auto tap = std::make_shared<RecordingTap>();
  auto subscription = capture->addTap(tap);
  capture->connect().get();
  ASSERT_TRUE(test::eventually([&] { return tap->eventsOf<RecordingTap::Video>().size() >= 2; }));
  simulated.reset();  // gone from the registry
  EXPECT_TRUE(log.contains("AVCaptureDevice was disconnected for device capture-vanish."));
  ASSERT_TRUE(test::eventually(
      [&] { return log.contains("AVCaptureSession runtime error for device capture-vanish. Error: "); }));
  const auto count = tap->eventsOf<RecordingTap::Video>().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(tap->eventsOf<RecordingTap::Video>().size(), count);
}

TEST(ExternalDeviceCapture, TwoReconnectsTakeTheTokenInArrivalOrder) {
  test::TestKit kit;
  test::SmallVirtualDevice first(kit, "capture-token-1");
  test::SmallVirtualDevice second(kit, "capture-token-2");
  TokenBucket& bucket = kit.tokenBucket();
  LogCapture log;
  auto information = std::make_shared<test::FakeDeviceInformation>();
  auto timings = fastTimings();
  timings.connectTimeLimit = 10s;
  auto one = ExternalDeviceCapture::create("capture-token-1", kit.context(information), timings);
  auto two = ExternalDeviceCapture::create("capture-token-2", kit.context(information), timings);
  auto twoTap = std::make_shared<RecordingTap>();
  auto twoSubscription = two->addTap(twoTap);

  auto oneDone = one->reconnect();
  ASSERT_TRUE(
      test::eventually([&] { return log.contains("Waiting for device capture-token-1 to become connected again."); }));
  auto twoDone = two->reconnect();
  ASSERT_TRUE(test::eventually([&] { return bucket.waiterCount() == 1; }));
  // The second has told its taps it is before samples, while it still waits for the token.
  EXPECT_EQ(twoTap->eventsOf<CaptureSampleTimingChange>().back().sampleTiming, Timing::beforeSamples);
  EXPECT_EQ(log.count("Connection token become available"), 1u);
  EXPECT_FALSE(two->isRunning());

  information->publish({{"capture-token-2", true}});  // not the first one's device: it keeps waiting
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(oneDone.isReady());
  information->publish({{"capture-token-1", true}});
  oneDone.get();
  ASSERT_TRUE(
      test::eventually([&] { return log.contains("Waiting for device capture-token-2 to become connected again."); }));
  information->publish({{"capture-token-1", true}, {"capture-token-2", true}});
  twoDone.get();
  EXPECT_TRUE(bucket.isFull());

  const auto messages = log.messages();
  const long oneConnected = indexOf(messages, "Device capture-token-1 became connected again.");
  const long firstToken = indexOf(messages, "Connection token become available");
  const long secondToken = indexOf(messages, "Connection token become available", firstToken + 1);
  const long twoAdded = indexOf(messages, "Added AVCaptureDevice as input to AVCaptureSession", secondToken);
  ASSERT_GE(oneConnected, 0);
  EXPECT_LT(firstToken, oneConnected);
  EXPECT_GT(secondToken, oneConnected);
  EXPECT_GT(twoAdded, secondToken);
}

// stop() ends a connect wherever it waits: in line for the token (its place is kept, and the
// token handed back as soon as it reaches it) and for the device to come back.
TEST(ExternalDeviceCapture, StopEndsAConnectWaitingForTheTokenOrForTheDevice) {
  test::TestKit kit;
  test::SmallVirtualDevice phone(kit, "capture-stop-waits");
  TokenBucket& bucket = kit.tokenBucket();
  LogCapture log;
  auto information = std::make_shared<test::FakeDeviceInformation>();
  auto timings = fastTimings();
  timings.connectTimeLimit = 1h;

  bucket.enter().get();  // someone else holds the token
  auto inLine = ExternalDeviceCapture::create("capture-stop-waits", kit.context(information), timings);
  auto waiting = inLine->reconnect();
  ASSERT_TRUE(test::eventually([&] { return bucket.waiterCount() == 1; }));
  inLine->stop();
  ASSERT_TRUE(waiting.waitFor(5s));
  EXPECT_THROW(waiting.get(), CancelledError);
  EXPECT_TRUE(inLine->isStopped());
  bucket.exit();
  EXPECT_TRUE(test::eventually([&] { return bucket.isFull(); })) << "the stopped connect gives the token back";

  auto forDevice = ExternalDeviceCapture::create("capture-stop-waits", kit.context(information), timings);
  auto connecting = forDevice->reconnect();
  ASSERT_TRUE(test::eventually(
      [&] { return log.contains("Waiting for device capture-stop-waits to become connected again."); }));
  forDevice->stop();
  ASSERT_TRUE(connecting.waitFor(5s));
  EXPECT_THROW(connecting.get(), CancelledError);
  EXPECT_FALSE(forDevice->isRunning());
  EXPECT_TRUE(bucket.isFull());
  EXPECT_THROW(forDevice->connect().get(), CancelledError) << "a stopped capture connects no more";
}

TEST(ExternalDeviceCapture, FailuresAreReportedAndGiveTheTokenBack) {
  test::TestKit kit;
  struct Row {
    const char* name;
    std::function<void(test::SmallVirtualDevice&, test::FakeDeviceInformation&)> arrange;
    std::function<void(const Future<void>&)> check;
    const char* logLine;
    bool running;  // whether the session runs afterwards
  };
  const Row rows[] = {
      {"never reported connected", [](auto&, auto&) {},
       [](const Future<void>& done) {
         try {
           done.get();
           ADD_FAILURE() << "succeeded";
         } catch (const ExternalDeviceCaptureError& error) {
           EXPECT_EQ(error.errorCase(), ExternalDeviceCaptureError::Case::connectTimedOut);
           EXPECT_EQ(error.failureReason(), "Connect timed out.");
           EXPECT_EQ(error.errorDescription(), "Cannot capture external device.");
         }
       },
       "Waiting for device capture-failure to become connected again.", true},
      {"receiver never started", [](auto&, auto& information) { information.neverStarted = true; },
       [](const Future<void>& done) { EXPECT_THROW(done.get(), test::ReceiverNotStartedError); },
       "Started AVCaptureSession", true},
      {"access refused", [](auto& simulated, auto&) { simulated.device->setAccessDenied(true); },
       [](const Future<void>& done) { EXPECT_THROW(done.get(), platform::CaptureInputError); },
       "Creating new AVCaptureDeviceInput", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::SmallVirtualDevice simulated(kit, "capture-failure");
    TokenBucket& bucket = kit.tokenBucket();
    LogCapture log;
    auto information = std::make_shared<test::FakeDeviceInformation>();
    row.arrange(simulated, *information);
    auto capture = ExternalDeviceCapture::create("capture-failure", kit.context(information), fastTimings());
    auto done = capture->reconnect();
    // Updates keep coming, none listing the device as connected.
    std::atomic<bool> stop{false};
    std::thread updates([&] {
      while (!stop) {
        information->publish({{"capture-failure", false}, {"another-device", true}});
        std::this_thread::sleep_for(10ms);
      }
    });
    done.waitFor(5s);
    stop = true;
    updates.join();
    row.check(done);
    EXPECT_TRUE(log.contains(row.logLine));
    EXPECT_TRUE(bucket.isFull());
    EXPECT_EQ(capture->isRunning(), row.running);
    // The timed-out wait was cancelled: its stream of device sets ended with it.
    EXPECT_TRUE(test::eventually([&] { return information->terminated.load() == information->made.load(); }));
  }

  LogCapture log;
  EXPECT_THROW(
      {
        try {
          ExternalDeviceCapture::create("no-such-device", kit.context());
        } catch (const ExternalDeviceCaptureError& error) {
          EXPECT_EQ(error.errorCase(), ExternalDeviceCaptureError::Case::cantConnectToDevice);
          EXPECT_EQ(error.failureReason(), "Can't connect to device.");
          throw;
        }
      },
      ExternalDeviceCaptureError);
  EXPECT_TRUE(log.contains("Couldn't create AVCaptureDevice for no-such-device"));
}

TEST(ExternalDeviceCapture, TheWaitWithoutDeviceInformationFollowsTheClockAndCanBeCancelled) {
  ManualClock clock;
  test::TestKit kit(clock);
  test::SmallVirtualDevice simulated(kit, "capture-manual");
  TokenBucket& bucket = kit.tokenBucket();
  // The real 2 seconds, on a manual clock.
  auto capture = ExternalDeviceCapture::create("capture-manual", kit.context());

  auto done = capture->reconnect();
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(1999ms);
  EXPECT_FALSE(done.waitFor(20ms));
  clock.advance(1ms);
  EXPECT_NO_THROW(done.get());

  auto cancelled = capture->reconnect();
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  cancelled.cancel();
  EXPECT_THROW(cancelled.get(), CancelledError);
  EXPECT_TRUE(bucket.isFull());
  EXPECT_TRUE(capture->isRunning());
  const std::weak_ptr<ExternalDeviceCapture> weak = capture;
  capture.reset();
  EXPECT_TRUE(test::waitUntilReleased(weak));
}

TEST(ExternalDeviceCaptureError, Rows) {
  using Case = ExternalDeviceCaptureError::Case;
  const std::pair<Case, test::ErrorTexts> rows[] = {
      {Case::cantConnectToDevice,
       {"Cannot capture external device. Can't connect to device.", "Cannot capture external device.",
        "Can't connect to device.", "ExternalDeviceCaptureError.cantConnectToDevice"}},
      {Case::connectTimedOut,
       {"Cannot capture external device. Connect timed out.", "Cannot capture external device.", "Connect timed out.",
        "ExternalDeviceCaptureError.connectTimedOut"}},
  };
  for (const auto& [errorCase, texts] : rows) {
    const ExternalDeviceCaptureError error(errorCase);
    EXPECT_EQ(error.errorCase(), errorCase);
    test::expectErrorTexts(error, texts);
  }
  EXPECT_EQ(ExternalDeviceCaptureError(Case::connectTimedOut), ExternalDeviceCaptureError(Case::connectTimedOut));
  EXPECT_FALSE(ExternalDeviceCaptureError(Case::connectTimedOut) ==
               ExternalDeviceCaptureError(Case::cantConnectToDevice));
}

}  // namespace
}  // namespace rimlo
