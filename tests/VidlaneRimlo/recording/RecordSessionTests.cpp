// The record session's states and its creation failures, with a simulated phone.
#include <gtest/gtest.h>

#include <functional>

#include "VidlaneRimlo/VidlaneInternalError.h"
#include "VidlaneRimlo/recording/RecordSession.h"
#include "foundation/logging/LogRouter.h"
#include "tests/VidlaneRimlo/recording/RecordSessionTestSupport.h"
#include "tests/support/CaptureTestSupport.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using test::failureOf;

TEST(RecordConfiguration, DescribesItsCounts) {
  test::RecordSessionRig rig;
  const auto device = rig.device("described-phone");
  RecordConfiguration configuration = test::oneDevice(device, rig.folder.path() / "a.mov");
  EXPECT_EQ(configuration.debugDescription(), "RecordConfiguration inputs:1 outputs:1");
  configuration.addInput(ExternalDeviceInput(device, true, true, true));
  EXPECT_EQ(configuration.debugDescription(), "RecordConfiguration inputs:2 outputs:1");
  // Identifiers are drawn for each new input and output, and outputs start without settings.
  EXPECT_NE(configuration.externalDeviceInputs[0].id(), configuration.externalDeviceInputs[1].id());
  EXPECT_FALSE(configuration.externalDeviceInputs[0].id().isNull());
  EXPECT_TRUE(configuration.videoFileOutputs[0].outputSettings.isEmpty());
  EXPECT_EQ(configuration.input(configuration.videoFileOutputs[0].videoInputID),
            &configuration.externalDeviceInputs[0]);
}

TEST(RecordSessionErrors, NameTheirCases) {
  EXPECT_EQ(VidlaneInternalError(VidlaneInternalError::Case::couldntEnableDAL).debugDescription(),
            "VidlaneInternalError.couldntEnableDAL");
  EXPECT_STREQ(VidlaneInternalError(VidlaneInternalError::Case::cantAddOutputToCaptureSession).what(),
               "VidlaneInternalError.cantAddOutputToCaptureSession");
  EXPECT_EQ(VidlaneInternalError(VidlaneInternalError::Case::cantAddInputToCaptureSession).text(), "");
  EXPECT_EQ(VidlaneInternalError::internalError("No frame arrived within 5 seconds.").text(),
            "No frame arrived within 5 seconds.");
  EXPECT_EQ(RecordError(RecordError::Case::alreadyStopped).debugDescription(), "RecordError.alreadyStopped");
  EXPECT_FALSE(RecordError(RecordError::Case::alreadyStopped).errorDescription());
  EXPECT_EQ(RecordError(RecordError::Case::alreadyRecording), RecordError(RecordError::Case::alreadyRecording));
}

// What a state row does before the call that must fail, and that call.
enum class Call { start, stop, update };

struct StateRow {
  const char* name;
  bool fromDevice;  // made by startRecordSession (recording already), else by make()
  std::vector<Call> before;
  Call last;
  RecordError::Case expected;
  bool recordingAfter;
};

class RecordSessionStates : public testing::TestWithParam<StateRow> {};

std::string perform(RecordSession& session, Call call, const RecordConfiguration& configuration) {
  try {
    switch (call) {
      case Call::start:
        session.start();
        break;
      case Call::stop:
        session.stop().get();
        break;
      case Call::update:
        session.updateConfiguration(configuration).get();
        break;
    }
  } catch (...) {
    return test::errorName(std::current_exception());
  }
  return "no error";
}

TEST_P(RecordSessionStates, RefuseWhatTheStateForbids) {
  const StateRow& row = GetParam();
  test::RecordSessionRig rig;
  test::SmallVirtualDevice phone(rig.kit, "state-phone", 64, 128, 30);
  const auto device = rig.device("state-phone");
  const auto url = rig.folder.path() / "state.mov";
  int errors = 0;
  const auto onError = [&errors](std::exception_ptr) { ++errors; };
  const auto session = row.fromDevice
                           ? startRecordSession(device, url, onError, rig.environment()).get()
                           : RecordSession::make(test::oneDevice(device, url), onError, rig.environment()).get();
  ASSERT_EQ(session->isRecording(), row.fromDevice);
  const auto configuration = session->configuration();
  for (const Call call : row.before) ASSERT_EQ(perform(*session, call, configuration), "no error");
  EXPECT_EQ(perform(*session, row.last, test::oneDevice(device, rig.folder.path() / "other.mov")),
            RecordError(row.expected).debugDescription());
  EXPECT_EQ(session->isRecording(), row.recordingAfter);
  // A refused update keeps the configuration it had.
  EXPECT_EQ(session->configuration().videoFileOutputs.at(0).url, url);
  EXPECT_EQ(errors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RecordSessionStates,
    testing::Values(
        StateRow{"StartTwice", false, {Call::start}, Call::start, RecordError::Case::alreadyRecording, true},
        StateRow{"StartOnADevicesSession", true, {}, Call::start, RecordError::Case::alreadyRecording, true},
        StateRow{"UpdateWhileRunning",
                 false,
                 {Call::start},
                 Call::update,
                 RecordError::Case::cantUpdateConfigurationDuringRecording,
                 true},
        StateRow{"StopTwice", false, {Call::start, Call::stop}, Call::stop, RecordError::Case::alreadyStopped, false},
        StateRow{"StartAfterStop", true, {Call::stop}, Call::start, RecordError::Case::alreadyStopped, false}),
    [](const auto& info) { return std::string(info.param.name); });

// How a creation row sets the world up, and what it expects.
struct CreationRow {
  const char* name;
  std::function<void(test::RecordSessionRig&)> setUp;
  const char* deviceID;
  std::string expected;
  std::optional<std::string> logLine;
  bool switchOn;
};

class RecordSessionCreation : public testing::TestWithParam<CreationRow> {};

TEST_P(RecordSessionCreation, FailsBeforeAnythingIsCaptured) {
  const CreationRow& row = GetParam();
  LogCapture log;
  test::RecordSessionRig rig;
  test::SmallVirtualDevice phone(rig.kit, "creation-phone", 64, 128, 30);
  row.setUp(rig);
  const auto url = rig.folder.path() / "never.mov";
  auto made = RecordSession::make(test::oneDevice(rig.device(row.deviceID), url), nullptr, rig.environment());
  EXPECT_EQ(failureOf(made), row.expected);
  if (row.logLine) {
    EXPECT_TRUE(log.contains(*row.logLine, "RecordSession")) << *row.logLine;
  }
  EXPECT_TRUE(rig.sessions().empty());
  EXPECT_EQ(rig.kit.devices().screenCaptureDevices().isAllowed(), row.switchOn);
  EXPECT_TRUE(log.contains("Enabling DAL", "RecordSession"));
  EXPECT_EQ(log.contains("Enabled DAL", "RecordSession"), row.switchOn);
  EXPECT_FALSE(std::filesystem::exists(url));
}

void permission(test::RecordSessionRig& rig, platform::CameraAuthorizationStatus status) {
  rig.kit.devices().cameraAccess().setStatus(status);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RecordSessionCreation,
    testing::Values(CreationRow{"NotDetermined",
                                [](auto& rig) { permission(rig, platform::CameraAuthorizationStatus::notDetermined); },
                                "creation-phone", "RecordError.missingCameraAuthorization",
                                "AVCaptureDevice.authorizationStatus(for: .video) is 0", true},
                    CreationRow{"Restricted",
                                [](auto& rig) { permission(rig, platform::CameraAuthorizationStatus::restricted); },
                                "creation-phone", "RecordError.missingCameraAuthorization",
                                "AVCaptureDevice.authorizationStatus(for: .video) is 1", true},
                    CreationRow{"Denied",
                                [](auto& rig) { permission(rig, platform::CameraAuthorizationStatus::denied); },
                                "creation-phone", "RecordError.missingCameraAuthorization",
                                "AVCaptureDevice.authorizationStatus(for: .video) is 2", true},
                    CreationRow{"UnknownDevice", [](auto&) {}, "no-such-phone",
                                "VidlaneInternalError.cantCreateAVCaptureDeviceForUniqueID", std::nullopt, true},
                    CreationRow{"SwitchRefused",
                                [](auto& rig) {
                                  rig.kit.devices().screenCaptureDevices().setRefusing(true);
                                  // The switch comes first: a refused one fails before the permission is read.
                                  permission(rig, platform::CameraAuthorizationStatus::denied);
                                },
                                "creation-phone", "VidlaneInternalError.couldntEnableDAL", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordSessionCreation, WithoutInputsSkipsSwitchAndPermission) {
  LogCapture log;
  test::RecordSessionRig rig;
  rig.kit.devices().cameraAccess().setStatus(platform::CameraAuthorizationStatus::denied);
  RecordConfiguration configuration;
  VideoFileOutput output(rig.folder.path() / "alone.mov", AVFileType::quickTimeMovie, QUuid::createUuid(),
                         std::nullopt);
  configuration.addOutput(output);
  const std::string failure = failureOf(RecordSession::make(configuration, nullptr, rig.environment()));
  EXPECT_EQ(failure, "VidlaneInternalError.internalError(The output " +
                         output.id().toString(QUuid::WithoutBraces).toStdString() + " names no input.)");
  EXPECT_EQ(rig.kit.devices().screenCaptureDevices().allowCount(), 0);
  EXPECT_FALSE(log.contains("Enabling DAL"));
  EXPECT_FALSE(log.contains("authorizationStatus"));
  EXPECT_TRUE(log.contains("SOURCE TYPE - - -", "RecordSession"));
  EXPECT_FALSE(std::filesystem::exists(output.url));
}

TEST(RecordSessionCreation, ADeviceThatSendsNothingFailsAtTheLimit) {
  ManualClock clock;
  test::RecordSessionRig rig(clock);
  test::SmallVirtualDevice phone(rig.kit, "silent-phone", 64, 128, 30);
  phone.device->setLocked(true);
  const auto url = rig.folder.path() / "silent.mov";
  auto made = RecordSession::make(test::oneDevice(rig.device("silent-phone"), url), nullptr, rig.environment());
  // The wait has begun once its one timer is set; the limit is the default, 5 s.
  ASSERT_TRUE(test::eventually([&] { return clock.pendingTimers() == 1; }, 10s));
  clock.advance(4900ms);
  EXPECT_FALSE(made.isReady());
  clock.advance(100ms);
  EXPECT_EQ(failureOf(made), "VidlaneInternalError.internalError(No frame arrived within 5 seconds.)");
  // Everything is released: the capture stopped, the empty movie gone.
  ASSERT_EQ(rig.sessions().size(), 1u);
  EXPECT_FALSE(rig.sessions()[0]->isRunning());
  EXPECT_FALSE(std::filesystem::exists(url));
  EXPECT_EQ(rig.writer()->status(), AssetWriterStatus::cancelled);
}

TEST(RecordSessionCreation, OnlyAnInputAnOutputNamesIsWatched) {
  test::RecordSessionRig rig;
  rig.fakeCaptures = true;
  test::SmallVirtualDevice first(rig.kit, "first-phone", 64, 128, 30);
  test::SmallVirtualDevice second(rig.kit, "second-phone", 64, 128, 30);
  RecordConfiguration configuration;
  ExternalDeviceInput a(rig.device("first-phone"), false, false, false);
  ExternalDeviceInput b(rig.device("second-phone"), false, false, false);
  configuration.addOutput(VideoFileOutput(rig.folder.path() / "b.mov", AVFileType::quickTimeMovie, b.id(), {}));
  configuration.addInput(a);
  configuration.addInput(b);
  auto made = RecordSession::make(configuration, nullptr, rig.environment());
  ASSERT_TRUE(test::eventually([&] { return rig.sessions().size() == 2 && rig.fakeSession(1)->isRunning(); }));
  // Only the input an output names gets a video output; its frame ends the wait.
  EXPECT_TRUE(rig.fakeSession(0)->canAddVideoOutput());
  EXPECT_FALSE(rig.fakeSession(1)->canAddVideoOutput());
  rig.fakeSession(1)->deliver(SampleBuffer::makeVideo(64, 128, MediaTime(1, 1)));
  const auto session = made.get();
  EXPECT_EQ(session->debugDescription(), "RecordSession configuration:RecordConfiguration inputs:2 outputs:1");
}

}  // namespace
}  // namespace rimlo
