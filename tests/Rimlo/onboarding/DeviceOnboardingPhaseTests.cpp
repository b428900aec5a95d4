/*
 * Checks the rules that turn what is observed (devices, permission prompts, camera permission) and
 * what the user has confirmed by hand into an onboarding phase and the state of that phase. The
 * helpers build devices, phases and observations in memory, with no monitor and no clock, and
 * tables of cases feed them to the rules. `next` chooses the phase and its device, using the best
 * of the candidates when no device is given; `state` then says whether a phase is pending,
 * completed or failed. Both take the lookup of stored models as a function, which is `storedModel`
 * here.
 */
#include <gtest/gtest.h>

#include <map>

#include "Rimlo/onboarding/DeviceOnboardingPhase.h"
#include "VidlaneRimlo/VidlaneInternalError.h"
#include "tests/Rimlo/onboarding/OnboardingTestSupport.h"

namespace rimlo {
namespace {

using A = DeviceAvailability;
using K = DeviceOnboardingPhase::Kind;
using State = DeviceOnboardingPhase::State;
using Status = platform::CameraAuthorizationStatus;

// Where a device's model comes from, for the model rules.
enum class Model { none, own, stored };

// `none` and `stored` both give a device without a model of its own. Only the identifier tells
// them apart, so a caller that wants a stored model must also end the identifier in "-stored".
ExternalDeviceRef device(const std::string& id, A availability, Model model = Model::own) {
  return std::make_shared<ExternalDevice>(
      id, id, model == Model::own ? DeviceModel::fromID("iPhone15,2") : std::nullopt, availability);
}

// The stored settings: a model for the identifiers ending in "-stored".
std::optional<DeviceModel> storedModel(const ExternalDevice& device) {
  const std::string& id = device.id();
  // The suffix has 7 characters. The length is tested first because size() - 7 would wrap round
  // for a shorter identifier and substr would throw. "own-stored" has 10 characters, so the part
  // from index 3 is compared; "-stored" by itself gets no model.
  if (id.size() > 7 && id.substr(id.size() - 7) == "-stored") return DeviceModel::fromID("iPad13,4");
  return std::nullopt;
}

// Lets the tables name a phase by its kind. The accessory, trust and reconnect phases can be made
// without a device, but `ready` throws on null, so its rows must give one. The waiting phase
// carries no device, and one passed for it is dropped.
DeviceOnboardingPhase phaseOf(K kind, ExternalDeviceRef device) {
  switch (kind) {
    case K::allowAccessoryPopup:
      return DeviceOnboardingPhase::allowAccessoryPopup(device);
    case K::trustPopup:
      return DeviceOnboardingPhase::trustPopup(device);
    case K::reconnectDevice:
      return DeviceOnboardingPhase::reconnectDevice(device);
    case K::cameraPermissionNeeded:
      return DeviceOnboardingPhase::cameraPermissionNeeded(device);
    case K::determineDeviceModel:
      return DeviceOnboardingPhase::determineDeviceModel(device);
    case K::ready:
      return DeviceOnboardingPhase::ready(device);
    case K::waitingForUnlockedDevice:
      break;
  }
  return DeviceOnboardingPhase::waitingForUnlockedDevice();
}

// The defaults stand in no phase's way: no prompt and an authorized camera. A test therefore names
// only the condition it is about.
DeviceOnboardingObservation observe(std::vector<ExternalDeviceRef> devices, bool prompt = false,
                                    Status camera = Status::authorized) {
  DeviceOnboardingObservation observation;
  observation.devices = std::move(devices);
  // One pending phone is enough for a prompt to count as visible.
  if (prompt) observation.permissionPrompts.push_back(test::pendingPhone("1-1"));
  observation.cameraAuthorizationStatus = camera;
  return observation;
}

// The first flag is the connection confirmed by hand, the second the trust. The order matters, as
// the values are given by position.
constexpr UserOverrides kNone{};
constexpr UserOverrides kConnected{true, false};
constexpr UserOverrides kTrusted{false, true};
constexpr UserOverrides kBoth{true, true};

// One row: a phase, what is observed and the overrides, with the state they must give. `model`
// applies to the phase's own device only; the listed devices have a model of their own.
struct StateCase {
  const char* what;
  K phase;
  std::optional<A> own;   // the phase's device; none: the phase carries no device
  std::vector<A> listed;  // the observed devices, in order
  bool prompt;
  Status camera;
  UserOverrides overrides;
  Model model;
  State expected;
};

// The same availability means something else from phase to phase. With pairedNeedsReconnect, trust
// is completed, reconnect is pending and ready has failed; with notConnected, trust and ready have
// failed while reconnect is still pending. A new availability therefore needs a row under each
// phase that looks at its device.
TEST(DeviceOnboardingPhase, EveryRowOfTheStateTable) {
  const auto lost = State::failed("Lost connection to device.");
  // The two texts differ by the full stop, and states with different texts are not equal. Trust
  // and ready use the one without it, reconnect the one with it.
  const auto invalid = State::failed("Invalid state");
  const auto invalidDot = State::failed("Invalid state.");
  const auto ok = State::completed();
  const auto wait = State::pending();
  const Status yes = Status::authorized;
  // Without a device of its own, trust goes by the best candidate: {notPaired, available}
  // completes it, though the first entry alone would leave it pending. A list with only a device
  // not connected has no candidate, so trust waits, while the accessory phase counts the whole
  // list and is completed. A visible prompt comes before the device: it keeps the accessory phase
  // pending and completes reconnect even when the device is not paired. The camera phase goes by
  // the permission alone, so it is completed with a device not connected.
  const std::vector<StateCase> cases = {
      {"accessory: a prompt is visible",
       K::allowAccessoryPopup,
       std::nullopt,
       {A::available},
       true,
       yes,
       kNone,
       Model::own,
       wait},
      {"accessory: no prompt, only a device not connected (the whole list counts)",
       K::allowAccessoryPopup,
       std::nullopt,
       {A::notConnected},
       false,
       yes,
       kNone,
       Model::own,
       ok},
      {"accessory: no prompt, no device",
       K::allowAccessoryPopup,
       std::nullopt,
       {},
       false,
       yes,
       kNone,
       Model::own,
       State::failed("No device didn't get connected.")},
      {"accessory with its device: the prompt decides",
       K::allowAccessoryPopup,
       A::notPaired,
       {},
       true,
       yes,
       kNone,
       Model::own,
       wait},

      {"trust: confirmed by hand", K::trustPopup, A::notPaired, {}, false, yes, kTrusted, Model::own, ok},
      {"trust: no device, no candidate",
       K::trustPopup,
       std::nullopt,
       {A::notConnected},
       false,
       yes,
       kNone,
       Model::own,
       wait},
      {"trust: no device, the best candidate is available",
       K::trustPopup,
       std::nullopt,
       {A::notPaired, A::available},
       false,
       yes,
       kNone,
       Model::own,
       ok},
      {"trust: available", K::trustPopup, A::available, {}, false, yes, kNone, Model::own, ok},
      {"trust: paired, needs a reconnect",
       K::trustPopup,
       A::pairedNeedsReconnect,
       {},
       false,
       yes,
       kNone,
       Model::own,
       ok},
      {"trust: not paired", K::trustPopup, A::notPaired, {}, false, yes, kNone, Model::own, wait},
      {"trust: not connected", K::trustPopup, A::notConnected, {}, false, yes, kNone, Model::own, lost},
      {"trust: paired, needs connecting",
       K::trustPopup,
       A::pairedNeedsConnect,
       {},
       false,
       yes,
       kNone,
       Model::own,
       lost},
      {"trust: lid closed", K::trustPopup, A::lidClosed, {}, false, yes, kNone, Model::own, invalid},
      {"trust: suspended", K::trustPopup, A::unknownSuspended, {}, false, yes, kNone, Model::own, invalid},

      {"reconnect: a prompt, before the device is looked at",
       K::reconnectDevice,
       A::notPaired,
       {},
       true,
       yes,
       kNone,
       Model::own,
       ok},
      {"reconnect: no device, no candidate", K::reconnectDevice, std::nullopt, {}, false, yes, kNone, Model::own, wait},
      {"reconnect: available", K::reconnectDevice, A::available, {}, false, yes, kNone, Model::own, ok},
      {"reconnect: not paired",
       K::reconnectDevice,
       A::notPaired,
       {},
       false,
       yes,
       kNone,
       Model::own,
       State::failed("Pairing lost, trust again.")},
      {"reconnect: not connected", K::reconnectDevice, A::notConnected, {}, false, yes, kNone, Model::own, wait},
      {"reconnect: paired, needs connecting",
       K::reconnectDevice,
       A::pairedNeedsConnect,
       {},
       false,
       yes,
       kNone,
       Model::own,
       wait},
      {"reconnect: paired, needs a reconnect",
       K::reconnectDevice,
       A::pairedNeedsReconnect,
       {},
       false,
       yes,
       kNone,
       Model::own,
       wait},
      {"reconnect: lid closed", K::reconnectDevice, A::lidClosed, {}, false, yes, kNone, Model::own, invalidDot},
      {"reconnect: suspended", K::reconnectDevice, A::unknownSuspended, {}, false, yes, kNone, Model::own, invalidDot},

      {"camera: not determined",
       K::cameraPermissionNeeded,
       A::available,
       {},
       false,
       Status::notDetermined,
       kNone,
       Model::own,
       wait},
      {"camera: restricted",
       K::cameraPermissionNeeded,
       A::available,
       {},
       false,
       Status::restricted,
       kNone,
       Model::own,
       State::failed("Not allowed to ask for camera permission.")},
      {"camera: denied",
       K::cameraPermissionNeeded,
       A::available,
       {},
       false,
       Status::denied,
       kNone,
       Model::own,
       State::failed("Camera permission denied.")},
      {"camera: authorized, whatever the device",
       K::cameraPermissionNeeded,
       A::notConnected,
       {},
       false,
       yes,
       kNone,
       Model::own,
       ok},
      {"camera: a raw value of its own",
       K::cameraPermissionNeeded,
       A::available,
       {},
       false,
       static_cast<Status>(7),
       kNone,
       Model::own,
       State::failed("Unknown camera authorization state.")},

      {"model: the device has one", K::determineDeviceModel, A::available, {}, false, yes, kNone, Model::own, ok},
      {"model: the settings hold one", K::determineDeviceModel, A::available, {}, false, yes, kNone, Model::stored, ok},
      {"model: nobody knows it", K::determineDeviceModel, A::available, {}, false, yes, kNone, Model::none, wait},

      {"ready: available", K::ready, A::available, {}, false, yes, kNone, Model::own, ok},
      {"ready: not paired",
       K::ready,
       A::notPaired,
       {},
       false,
       yes,
       kNone,
       Model::own,
       State::failed("Device lost pairing, trust again.")},
      {"ready: not connected", K::ready, A::notConnected, {}, false, yes, kNone, Model::own, lost},
      {"ready: paired, needs connecting", K::ready, A::pairedNeedsConnect, {}, false, yes, kNone, Model::own, lost},
      {"ready: paired, needs a reconnect",
       K::ready,
       A::pairedNeedsReconnect,
       {},
       false,
       yes,
       kNone,
       Model::own,
       State::failed("Device needs to reconnect.")},
      {"ready: lid closed", K::ready, A::lidClosed, {}, false, yes, kNone, Model::own, invalid},
      {"ready: suspended", K::ready, A::unknownSuspended, {}, false, yes, kNone, Model::own, invalid},

      {"waiting: connected by hand, with nothing observed",
       K::waitingForUnlockedDevice,
       std::nullopt,
       {},
       false,
       yes,
       kConnected,
       Model::own,
       ok},
      {"waiting: nothing observed", K::waitingForUnlockedDevice, std::nullopt, {}, false, yes, kNone, Model::own, wait},
      {"waiting: only devices not connected",
       K::waitingForUnlockedDevice,
       std::nullopt,
       {A::notConnected},
       false,
       yes,
       kNone,
       Model::own,
       wait},
      {"waiting: a prompt is visible", K::waitingForUnlockedDevice, std::nullopt, {}, true, yes, kNone, Model::own, ok},
      {"waiting: a device is not paired",
       K::waitingForUnlockedDevice,
       std::nullopt,
       {A::notPaired},
       false,
       yes,
       kNone,
       Model::own,
       ok},
      {"waiting: a device with its lid closed leads nowhere",
       K::waitingForUnlockedDevice,
       std::nullopt,
       {A::lidClosed},
       false,
       yes,
       kNone,
       Model::own,
       wait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ExternalDeviceRef> listed;
    for (std::size_t i = 0; i < c.listed.size(); ++i)
      listed.push_back(device("listed-" + std::to_string(i), c.listed[i]));
    // The suffix is what makes `storedModel` answer for this device; the `stored` value alone
    // would leave it without any model.
    const std::string ownId = c.model == Model::stored ? "own-stored" : "own";
    // The phase's own device is not put into the list. "trust: available" is completed with an
    // empty list because the phase reads the availability of the device it carries.
    const auto phase = phaseOf(c.phase, c.own ? device(ownId, *c.own, c.model) : nullptr);
    // What follows << is evaluated only when the comparison fails, so the state is worked out a
    // second time just for the message.
    EXPECT_EQ(phase.state(observe(listed, c.prompt, c.camera), c.overrides, storedModel), c.expected)
        << phase.state(observe(listed, c.prompt, c.camera), c.overrides, storedModel).logDescription();
  }
}

TEST(DeviceOnboardingPhase, CandidatesLeaveOutDevicesNotConnectedAndRankTheRestStably) {
  // Eight devices go in and seven come out, as "gone" is dropped. "ready" moves from index 6 to
  // the front, then "replug" from index 4, then the two not paired. Those two have the same rank
  // and keep their order, so "trust" from index 2 stays before "trust-too" from index 7. An
  // unstable sort could swap them, and the device offered to the user could then change without
  // any change in the devices.
  const auto list = std::vector<ExternalDeviceRef>{
      device("lid", A::lidClosed),
      device("gone", A::notConnected),
      device("trust", A::notPaired),
      device("suspended", A::unknownSuspended),
      device("replug", A::pairedNeedsReconnect),
      device("connect", A::pairedNeedsConnect),
      device("ready", A::available),
      device("trust-too", A::notPaired),
  };
  EXPECT_EQ(test::idsOf(DeviceOnboardingPhase::candidates(list)),
            (std::vector<std::string>{"ready", "replug", "trust", "trust-too", "lid", "suspended", "connect"}));
}

// `given` is the device passed to `next`; null lets it choose the best candidate in `listed`.
// `expectedDevice` is checked as well as the kind, because the right phase with the wrong device
// would guide the user to the wrong phone.
struct NextCase {
  const char* what;
  std::vector<ExternalDeviceRef> listed;
  ExternalDeviceRef given;
  bool prompt;
  Status camera;
  UserOverrides overrides;
  K expected;
  std::string expectedDevice;  // empty: none
};

// The device's availability decides first: available leads to ready or to the question for its
// model, needing a reconnect to reconnect, not paired to trust. With no device, or one that is not
// connected, the overrides decide: trust confirmed leads to reconnect, else connection confirmed
// leads to trust. Only then does a prompt lead to the accessory phase, and with nothing set the
// phase is waiting.
TEST(DeviceOnboardingPhase, NextFollowsTheGivenDeviceOrTheBestCandidate) {
  const auto gone = device("gone", A::notConnected);
  const Status yes = Status::authorized;
  // `gone` shows the difference between listed and given. Listed, it is no candidate, so a prompt
  // gives the accessory phase without a device. Given, it is kept and the same prompt gives that
  // phase with "gone". With nothing set both end in the waiting phase, which carries no device.
  // With both overrides, `kBoth` gives reconnect and not trust, because the trust flag is asked
  // first.
  const std::vector<NextCase> cases = {
      {"the available device before the one not paired",
       {device("first", A::notPaired), device("second", A::available)},
       nullptr,
       false,
       yes,
       kNone,
       K::ready,
       "second"},
      {"of equal rank, the earlier one",
       {device("first", A::lidClosed), device("second", A::lidClosed)},
       nullptr,
       false,
       yes,
       kConnected,
       K::trustPopup,
       "first"},
      {"needing a reconnect",
       {device("replug", A::pairedNeedsReconnect)},
       nullptr,
       false,
       yes,
       kNone,
       K::reconnectDevice,
       "replug"},
      {"not paired", {device("trust", A::notPaired)}, nullptr, false, yes, kNone, K::trustPopup, "trust"},

      {"only devices not connected: no candidate, nothing set",
       {gone},
       nullptr,
       false,
       yes,
       kNone,
       K::waitingForUnlockedDevice,
       ""},
      {"only devices not connected, a prompt", {gone}, nullptr, true, yes, kNone, K::allowAccessoryPopup, ""},
      {"no device, connected by hand", {}, nullptr, false, yes, kConnected, K::trustPopup, ""},
      {"no device, trusted by hand", {}, nullptr, false, yes, kTrusted, K::reconnectDevice, ""},

      {"a given device not connected, nothing set", {}, gone, false, yes, kNone, K::waitingForUnlockedDevice, ""},
      {"a given device not connected, a prompt", {}, gone, true, yes, kNone, K::allowAccessoryPopup, "gone"},
      {"a given device not connected, connected by hand", {}, gone, false, yes, kConnected, K::trustPopup, "gone"},
      {"a given device not connected, trusted by hand", {}, gone, false, yes, kTrusted, K::reconnectDevice, "gone"},
      {"trust is asked before connecting", {}, gone, false, yes, kBoth, K::reconnectDevice, "gone"},
      {"both overrides before the prompts", {}, gone, true, yes, kConnected, K::trustPopup, "gone"},
      {"the given device wins over a better candidate",
       {device("ready", A::available)},
       gone,
       false,
       yes,
       kConnected,
       K::trustPopup,
       "gone"},

      {"available with a model of its own", {device("own", A::available)}, nullptr, false, yes, kNone, K::ready, "own"},
      {"available with a stored model",
       {device("phone-stored", A::available, Model::none)},
       nullptr,
       false,
       yes,
       kNone,
       K::ready,
       "phone-stored"},
      {"available without any model",
       {device("phone", A::available, Model::none)},
       nullptr,
       false,
       yes,
       kNone,
       K::determineDeviceModel,
       "phone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // `listed` and `given` are passed separately: a given device need not be listed, and a better
    // one in the list does not replace it.
    const auto next =
        DeviceOnboardingPhase::next(observe(c.listed, c.prompt, c.camera), c.overrides, c.given, storedModel);
    EXPECT_EQ(next.kind(), c.expected) << next.logDescription();
    // Some phases carry no device, so the pointer is tested before the identifier is read; none
    // then compares equal to the empty text of the row.
    EXPECT_EQ(next.device() ? next.device()->id() : "", c.expectedDevice);
  }
}

// `next` treats the four values alike, so the phase by itself does not tell whether the user can
// still be asked. That difference is in the state: notDetermined is pending, the others have
// failed, each with its own text.
TEST(DeviceOnboardingPhase, AnyCameraPermissionButAuthorizedAsksForTheCameraAndOnlyTheStateSaysWhy) {
  const std::vector<std::pair<Status, State>> cases = {
      {Status::notDetermined, State::pending()},
      {Status::restricted, State::failed("Not allowed to ask for camera permission.")},
      {Status::denied, State::failed("Camera permission denied.")},
      {static_cast<Status>(7), State::failed("Unknown camera authorization state.")},
  };
  // Available and with a model of its own, so that the camera permission is the only thing between
  // this device and the ready phase.
  const auto phone = device("phone", A::available);
  for (const auto& [camera, expected] : cases) {
    SCOPED_TRACE(static_cast<int>(camera));
    // One observation serves both calls, so the state is judged on the same facts that led to the
    // phase.
    const auto observation = observe({phone}, false, camera);
    const auto next = DeviceOnboardingPhase::next(observation, kNone, nullptr, storedModel);
    EXPECT_EQ(next.kind(), K::cameraPermissionNeeded);
    // Compares the pointers: the phase must carry the observed device object itself, not an equal
    // copy.
    EXPECT_EQ(next.device(), phone);
    EXPECT_EQ(next.state(observation, kNone, storedModel), expected);
  }
}

// A phase that may lack its device writes "nil" in the brackets, while the waiting phase, which
// has none to carry, writes no brackets at all. In the same way a failed state adds its text and a
// pending one stands alone.
TEST(DeviceOnboardingPhase, LogDescriptionsNameTheCaseAndTheDevice) {
  const auto phone = device("phone", A::available);
  EXPECT_EQ(DeviceOnboardingPhase::trustPopup(nullptr).logDescription(), "trustPopup(nil)");
  EXPECT_EQ(DeviceOnboardingPhase::waitingForUnlockedDevice().logDescription(), "waitingForUnlockedDevice");
  EXPECT_EQ(DeviceOnboardingPhase::ready(phone).logDescription(), "ready(" + phone->debugDescription() + ")");
  EXPECT_EQ(State::failed("Camera permission denied.").logDescription(), "failed(Camera permission denied.)");
  EXPECT_EQ(State::pending().logDescription(), "pending");
  // The text is part of the comparison. If it were not, the state table could not tell one failure
  // from another.
  EXPECT_NE(State::failed("Invalid state"), State::failed("Invalid state."));
  // A ready phase without a device is refused when it is made, so code that holds one can count on
  // a device being there.
  EXPECT_THROW(DeviceOnboardingPhase::ready(nullptr), VidlaneInternalError);
}

}  // namespace
}  // namespace rimlo
