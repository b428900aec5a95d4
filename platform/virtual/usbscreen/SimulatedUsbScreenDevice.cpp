#include "platform/virtual/usbscreen/SimulatedUsbScreenDevice.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "foundation/logging/Logger.h"
#include "media/codec/H264Encoder.h"
#include "platform/linux/usbscreen/ScreenCapturePackets.h"
#include "platform/virtual/PhoneScreenRenderer.h"
#include "platform/virtual/VirtualTone.h"

namespace rimlo::platform {

using namespace usbscreen;

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("platform/virtual/usbscreen/SimulatedUsbScreenDevice");
  return instance;
}

constexpr std::uint64_t kDeviceAudioClock = 0x00007f0000a00010ull;
constexpr std::uint64_t kDeviceVideoClock = 0x00007f0000a00020ull;
// The device's media clock starts elsewhere than the host's: the host must map it.
constexpr std::int64_t kDeviceClockOriginNs = 1'000'000'000'000ll;
constexpr int kAudioFramesPerRun = 960;  // 20 ms at 48 kHz
constexpr std::uint16_t kMobileDeviceProductID = 0x12a8;

std::vector<UsbConfigurationInfo> configurationsWith(bool captureOn) {
  // A phone's usual configurations, the mobile-device multiplexer in the fourth; the switch adds
  // a fifth with the multiplexer and the screen-capture stream.
  std::vector<UsbConfigurationInfo> configurations{
      {1, {{0, 6, 1, 1, 0x81, 0x02}}},
      {2, {{0, 1, 1, 0, 0, 0}}},
      {3, {{0, 6, 1, 1, 0x81, 0x02}, {1, kVendorSpecificClass, kMultiplexerSubclass, 2, 0x84, 0x03}}},
      {4, {{0, 6, 1, 1, 0x81, 0x02}, {1, kVendorSpecificClass, kMultiplexerSubclass, 2, 0x84, 0x03}}},
  };
  if (captureOn) {
    configurations.push_back(
        {SimulatedUsbScreenDevice::kCaptureConfiguration,
         {{0, 6, 1, 1, 0x81, 0x02},
          {1, kVendorSpecificClass, kMultiplexerSubclass, 2, 0x84, 0x03},
          {SimulatedUsbScreenDevice::kCaptureInterface, kVendorSpecificClass, kScreenCaptureSubclass, 0xff,
           SimulatedUsbScreenDevice::kBulkIn, SimulatedUsbScreenDevice::kBulkOut}}});
  }
  return configurations;
}

int secondsOfDayNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

MediaFormat videoFormat(const H264Encoder& encoder) {
  MediaFormat format;
  format.mediaType = kMediaVideo;
  format.codec = kCodecH264;
  format.width = static_cast<std::uint32_t>(encoder.width());
  format.height = static_cast<std::uint32_t>(encoder.height());
  format.decoderConfiguration = encoder.decoderConfiguration();
  return format;
}

}  // namespace

// What the streaming thread draws and encodes with.
struct PictureState {
  std::unique_ptr<PhoneScreenRenderer> renderer;
  std::unique_ptr<H264Encoder> encoder;
  VirtualOrientation orientation = VirtualOrientation::portrait;
  Bytes luma, chroma;
  std::int64_t frameNumber = 0;
  bool formatSent = false;
};

// --- the transport

class SimulatedUsbScreenDevice::Transport final : public UsbTransport {
 public:
  Transport(std::shared_ptr<SimulatedUsbScreenDevice> device, std::uint64_t generation)
      : device_(std::move(device)), generation_(generation) {}

  std::vector<UsbConfigurationInfo> configurations() override {
    std::lock_guard lock(device_->mutex_);
    device_->checkTransport(generation_);
    return configurationsWith(device_->captureOn_);
  }
  int activeConfiguration() override {
    std::lock_guard lock(device_->mutex_);
    device_->checkTransport(generation_);
    return device_->activeConfiguration_;
  }
  void setConfiguration(int value) override {
    std::lock_guard lock(device_->mutex_);
    device_->checkTransport(generation_);
    const auto configurations = configurationsWith(device_->captureOn_);
    if (std::none_of(configurations.begin(), configurations.end(), [&](const auto& c) { return c.value == value; })) {
      throw UsbError(UsbError::Case::failed, "no configuration " + std::to_string(value));
    }
    device_->activeConfiguration_ = value;
  }
  void controlOut(std::uint8_t requestType, std::uint8_t request, std::uint16_t, std::uint16_t index,
                  std::chrono::milliseconds) override {
    std::unique_lock lock(device_->mutex_);
    device_->checkTransport(generation_);
    if (requestType != kVendorOutRequestType || request != kScreenCaptureRequest) {
      throw UsbError(UsbError::Case::failed, "request " + std::to_string(request) + " stalled");
    }
    device_->switchCapture(index == kScreenCaptureOn, lock);
  }
  void claimInterface(std::uint8_t number) override {
    std::lock_guard lock(device_->mutex_);
    device_->checkTransport(generation_);
    if (device_->activeConfiguration_ != kCaptureConfiguration || number != kCaptureInterface) {
      throw UsbError(UsbError::Case::failed, "no interface " + std::to_string(number) + " to claim");
    }
    // The device greets the host that opened its stream.
    device_->stage_ = Stage::awaitingPing;
    device_->queue(encodePing());
  }
  void releaseInterface(std::uint8_t) override {
    std::lock_guard lock(device_->mutex_);
    device_->checkTransport(generation_);
    device_->stage_ = Stage::closed;
    device_->changed_.notify_all();
  }
  std::size_t bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                     std::chrono::milliseconds timeout) override {
    std::unique_lock lock(device_->mutex_);
    device_->checkTransport(generation_);
    if (endpoint != kBulkIn) throw UsbError(UsbError::Case::failed, "no endpoint " + std::to_string(endpoint));
    device_->changed_.wait_for(lock, timeout, [&] {
      return !device_->toHost_.empty() || device_->unplugged_ || device_->generation_ != generation_;
    });
    device_->checkTransport(generation_);
    if (device_->toHost_.empty()) return 0;
    // One packet per transfer, as the device writes them; a short buffer gets the rest next time.
    const Bytes& front = device_->toHost_.front();
    const std::size_t count = std::min(buffer.size(), front.size() - device_->readOffset_);
    std::copy_n(front.begin() + static_cast<std::ptrdiff_t>(device_->readOffset_), count, buffer.begin());
    device_->readOffset_ += count;
    if (device_->readOffset_ == front.size()) {
      device_->toHostBytes_ -= front.size();
      device_->toHost_.pop_front();
      device_->readOffset_ = 0;
    }
    return count;
  }
  void bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> bytes, std::chrono::milliseconds) override {
    std::lock_guard lock(device_->mutex_);
    device_->checkTransport(generation_);
    if (endpoint != kBulkOut) throw UsbError(UsbError::Case::failed, "no endpoint " + std::to_string(endpoint));
    Bytes& pending = device_->fromHost_;
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    std::size_t offset = 0;
    try {
      while (const auto length = packetLength(ByteView(pending).subspan(offset))) {
        if (pending.size() - offset < *length) break;
        device_->handleFromHost(ByteView(pending).subspan(offset, *length));
        offset += *length;
      }
    } catch (const ScreenCapturePacketError& error) {
      logger().error("The simulated device refused what the host sent: %{public}s", error.what());
      pending.clear();
      return;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
  }

 private:
  const std::shared_ptr<SimulatedUsbScreenDevice> device_;
  const std::uint64_t generation_;
};

// --- the device

SimulatedUsbScreenDevice::SimulatedUsbScreenDevice(std::shared_ptr<VirtualDevice> device,
                                                   std::function<void()> reenumerated)
    : device_(std::move(device)),
      serialNumber_(serialNumberOf(device_->identifier())),
      reenumerated_(std::move(reenumerated)) {}

SimulatedUsbScreenDevice::~SimulatedUsbScreenDevice() {
  std::thread producer;
  {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    stage_ = Stage::closed;
    producer = std::move(producer_);
  }
  changed_.notify_all();
  if (producer.joinable()) producer.join();
}

std::string SimulatedUsbScreenDevice::serialNumberOf(const std::string& identifier) {
  std::string serial = identifier;
  std::erase(serial, '-');
  return serial;
}

usbscreen::UsbDeviceInfo SimulatedUsbScreenDevice::info() const {
  std::lock_guard lock(mutex_);
  UsbDeviceInfo info;
  info.vendorID = kAppleVendorID;
  info.productID = kMobileDeviceProductID;
  info.serialNumber = serialNumber_;
  info.productName = device_->spec().productType.rfind("iPad", 0) == 0 ? "iPad" : "iPhone";
  info.configurations = configurationsWith(captureOn_);
  info.accessible = !device_->state().accessDenied;
  return info;
}

std::unique_ptr<UsbTransport> SimulatedUsbScreenDevice::open() {
  if (device_->state().accessDenied) throw UsbError(UsbError::Case::accessDenied, "opening " + serialNumber_);
  std::lock_guard lock(mutex_);
  if (unplugged_) throw UsbError(UsbError::Case::notFound, "opening " + serialNumber_);
  if (!producer_.joinable()) producer_ = std::thread([this] { produce(); });
  return std::make_unique<Transport>(shared_from_this(), generation_);
}

void SimulatedUsbScreenDevice::unplug() {
  {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    stage_ = Stage::closed;
  }
  changed_.notify_all();
}

void SimulatedUsbScreenDevice::sendToHost(Bytes bytes) {
  std::lock_guard lock(mutex_);
  queue(std::move(bytes));
}

bool SimulatedUsbScreenDevice::isCaptureConfigurationOn() const {
  std::lock_guard lock(mutex_);
  return captureOn_;
}

void SimulatedUsbScreenDevice::checkTransport(std::uint64_t generation) const {
  if (unplugged_ || generation != generation_) {
    throw UsbError(UsbError::Case::disconnected, "the device left the bus");
  }
}

void SimulatedUsbScreenDevice::queue(Bytes packet) {
  toHostBytes_ += packet.size();
  toHost_.push_back(std::move(packet));
  changed_.notify_all();
}

void SimulatedUsbScreenDevice::switchCapture(bool on, std::unique_lock<std::mutex>& lock) {
  if (captureOn_ == on) return;
  // The device answers, then leaves the bus and comes back with its configurations changed.
  captureOn_ = on;
  ++generation_;
  activeConfiguration_ = 4;
  stage_ = Stage::closed;
  toHost_.clear();
  toHostBytes_ = 0;
  readOffset_ = 0;
  fromHost_.clear();
  changed_.notify_all();
  lock.unlock();
  device_->reenumerate();
  if (reenumerated_) reenumerated_();
  lock.lock();
}

void SimulatedUsbScreenDevice::sendSync(std::uint32_t subtype, std::uint64_t clockRef, ByteView payload) {
  awaited_ = nextCorrelation_++;
  awaitedFor_ = subtype;
  queue(encodeSync(clockRef, subtype, awaited_, payload));
}

void SimulatedUsbScreenDevice::handleFromHost(ByteView bytes) {
  const Packet packet = parsePacket(bytes);
  if (std::holds_alternative<PingPacket>(packet)) {
    if (stage_ != Stage::awaitingPing) return;
    stage_ = Stage::opening;
    sendSync(kSyncOpenAudio, kDeviceAudioClock);
  } else if (const auto* reply = std::get_if<ReplyPacket>(&packet)) {
    handleReply(reply->correlation, reply->payload);
  } else if (const auto* async = std::get_if<AsyncPacket>(&packet)) {
    if (async->subtype == kAsyncNeedVideo) {
      ++needCredits_;
    } else if ((async->subtype == kAsyncHostAudioOff || async->subtype == kAsyncHostVideoOff) &&
               (stage_ == Stage::streaming || stage_ == Stage::opening)) {
      stage_ = Stage::stopping;
      changed_.notify_all();
      sendSync(kSyncStop, kNoClock);
    }
  }
}

void SimulatedUsbScreenDevice::handleReply(std::uint64_t correlation, ByteView payload) {
  if (correlation != awaited_) return;
  ByteReader reader(payload);
  switch (awaitedFor_) {
    case kSyncOpenAudio: {
      ByteWriter format;
      writeAudioStreamDescription(format, AudioStreamDescription::pcm16Stereo48k());
      sendSync(kSyncAudioFormat, kDeviceAudioClock, format.take());
      return;
    }
    case kSyncAudioFormat: {
      // Made here, before any picture, so the request can carry the stream's parameter sets.
      PhoneScreenRenderer renderer(device_->spec().screenWidthPixels, device_->spec().screenHeightPixels);
      const auto [width, height] = renderer.frameSize(device_->state().orientation);
      try {
        pendingEncoder_ = std::make_unique<H264Encoder>(width, height, device_->spec().framesPerSecond);
      } catch (const H264EncoderError& error) {
        logger().error("The simulated device cannot encode its screen: %{public}s", error.what());
        return;
      }
      pendingOrientation_ = device_->state().orientation;
      Dictionary request;
      request.entries.push_back(
          {std::string("FormatDescription"), DictionaryValue::ofFormat(videoFormat(*pendingEncoder_))});
      sendSync(kSyncOpenVideo, kDeviceVideoClock, encodeDictionary(request));
      return;
    }
    case kSyncOpenVideo:
      hostClock_ = reader.u64();
      sendSync(kSyncClock, hostClock_);
      return;
    case kSyncClock:
      sendSync(kSyncTime, reader.u64());
      return;
    case kSyncTime:
      sendSync(kSyncSkew, hostClock_);
      return;
    case kSyncSkew:
      sendSync(kSyncGo, hostClock_);
      return;
    case kSyncGo:
      stage_ = Stage::streaming;
      changed_.notify_all();
      return;
    case kSyncStop:
      stage_ = Stage::closed;
      queue(encodeAsync(kDeviceAudioClock, kAsyncRelease));
      queue(encodeAsync(kDeviceVideoClock, kAsyncRelease));
      return;
    default:
      return;
  }
}

std::int64_t SimulatedUsbScreenDevice::deviceNowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         kDeviceClockOriginNs;
}

std::optional<Bytes> SimulatedUsbScreenDevice::nextPicture(PictureState& picture, std::int64_t deviceNs) {
  const VirtualDevice::State state = device_->state();
  if (!state.attached || !state.capturing || state.locked || state.stalled || state.suspended) return std::nullopt;
  const VirtualDeviceSpec& spec = device_->spec();
  if (!picture.renderer) {
    picture.renderer = std::make_unique<PhoneScreenRenderer>(spec.screenWidthPixels, spec.screenHeightPixels);
  }
  const auto [width, height] = picture.renderer->frameSize(state.orientation);
  if (!picture.encoder || state.orientation != picture.orientation || picture.encoder->width() != width ||
      picture.encoder->height() != height) {
    picture.encoder = std::make_unique<H264Encoder>(width, height, spec.framesPerSecond);
    picture.orientation = state.orientation;
    picture.formatSent = false;
  }
  picture.luma.resize(static_cast<std::size_t>(width) * height);
  picture.chroma.resize(static_cast<std::size_t>(width) * height / 2);
  picture.renderer->render(state.orientation, static_cast<std::uint64_t>(picture.frameNumber), secondsOfDayNow(),
                           picture.luma.data(), width, picture.chroma.data(), width);
  auto encoded = picture.encoder->encode(picture.luma.data(), width, picture.chroma.data(), width, picture.frameNumber);
  ++picture.frameNumber;
  if (encoded.data.empty()) return std::nullopt;
  SampleBufferMessage sample;
  const std::int64_t frameNs = 1'000'000'000ll / std::max(1, spec.framesPerSecond);
  sample.timings.push_back({MediaClockTime::fromNanoseconds(frameNs), MediaClockTime::fromNanoseconds(deviceNs), {}});
  sample.sampleSizes.push_back(static_cast<std::uint32_t>(encoded.data.size()));
  sample.sampleCount = 1;
  sample.data = std::move(encoded.data);
  if (!picture.formatSent) {
    sample.format = videoFormat(*picture.encoder);
    picture.formatSent = true;
  }
  return encodeAsync(kDeviceVideoClock, kAsyncVideoSample, encodeSampleBuffer(sample));
}

void SimulatedUsbScreenDevice::produce() {
  PictureState picture;
  const std::vector<std::int16_t> tone = virtualToneSecond();
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return unplugged_ || stage_ == Stage::streaming; });
    if (unplugged_) return;
    if (pendingEncoder_) {
      picture.encoder = std::move(pendingEncoder_);
      picture.orientation = pendingOrientation_;
      picture.formatSent = true;  // the open request carried it
    }
    const auto framesPerSecond = std::max(1, device_->spec().framesPerSecond);
    const auto frameDuration = std::chrono::nanoseconds(1'000'000'000ll / framesPerSecond);
    const auto audioDuration = std::chrono::milliseconds(20);
    auto nextVideo = std::chrono::steady_clock::now();
    auto nextAudio = nextVideo + audioDuration;
    const std::int64_t audioStartNs = deviceNowNs();
    std::uint64_t audioFrames = 0;
    while (stage_ == Stage::streaming && !unplugged_) {
      changed_.wait_until(lock, std::min(nextVideo, nextAudio),
                          [&] { return stage_ != Stage::streaming || unplugged_; });
      if (stage_ != Stage::streaming || unplugged_) break;
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextAudio) {
        // A run of sound is sent once its last frame has been played.
        ByteWriter pcm;
        for (int frame = 0; frame < kAudioFramesPerRun; ++frame) {
          const std::size_t index = static_cast<std::size_t>((audioFrames + frame) % 48000);
          pcm.u16(static_cast<std::uint16_t>(tone[2 * index]));
          pcm.u16(static_cast<std::uint16_t>(tone[2 * index + 1]));
        }
        SampleBufferMessage sample;
        const std::int64_t ptsNs = audioStartNs + static_cast<std::int64_t>(audioFrames * 1'000'000'000ull / 48000);
        sample.timings.push_back(
            {MediaClockTime{kAudioFramesPerRun, 48000, 1, 0}, MediaClockTime::fromNanoseconds(ptsNs), {}});
        sample.data = pcm.take();
        sample.sampleCount = kAudioFramesPerRun;
        audioFrames += kAudioFramesPerRun;
        const VirtualDevice::State state = device_->state();
        if (state.attached && !state.suspended) {
          queue(encodeAsync(kDeviceAudioClock, kAsyncAudioSample, encodeSampleBuffer(sample)));
        }
        nextAudio += audioDuration;
      }
      if (now >= nextVideo) {
        const std::int64_t deviceNs = deviceNowNs();
        lock.unlock();
        std::optional<Bytes> packet;
        try {
          packet = nextPicture(picture, deviceNs);
        } catch (const H264EncoderError& error) {
          logger().error("The simulated device cannot encode its screen: %{public}s", error.what());
        }
        lock.lock();
        if (stage_ != Stage::streaming || unplugged_) break;
        if (packet) {
          if (toHostBytes_ + packet->size() > kMaxQueuedBytes) {
            ++picturesDropped_;
          } else {
            queue(std::move(*packet));
            ++picturesSent_;
          }
        }
        nextVideo += frameDuration;
        // Fallen behind: resume at the next slot rather than bursting old ones out.
        if (std::chrono::steady_clock::now() > nextVideo + frameDuration) {
          nextVideo = std::chrono::steady_clock::now() + frameDuration;
        }
      }
    }
  }
}

// --- the bus

SimulatedUsbBus::SimulatedUsbBus(VirtualDeviceRegistry& registry) : registry_(registry) {
  registryObservation_ = registry_.changed.connect([this] { follow(); });
  follow();
}

SimulatedUsbBus::~SimulatedUsbBus() {
  registryObservation_.reset();
  std::map<std::string, std::shared_ptr<SimulatedUsbScreenDevice>> devices;
  {
    std::lock_guard lock(mutex_);
    deviceObservations_.clear();
    devices.swap(devices_);
  }
  for (auto& [id, device] : devices) device->unplug();
}

void SimulatedUsbBus::follow() {
  std::vector<Subscription> observations;
  std::map<std::string, std::shared_ptr<VirtualDevice>> present;
  for (const auto& device : registry_.devices()) {
    if (!device->spec().screenOverUsb) continue;
    observations.push_back(device->changed.connect([this] { follow(); }));
    if (device->screenReachable() && !device->isRemoved()) present.emplace(device->identifier(), device);
  }
  bool different = false;
  std::vector<std::shared_ptr<SimulatedUsbScreenDevice>> gone;
  {
    std::lock_guard lock(mutex_);
    deviceObservations_ = std::move(observations);
    for (auto it = devices_.begin(); it != devices_.end();) {
      if (present.contains(it->first)) {
        ++it;
        continue;
      }
      gone.push_back(std::move(it->second));
      it = devices_.erase(it);
      different = true;
    }
    for (auto& [id, device] : present) {
      if (devices_.contains(id)) continue;
      devices_.emplace(id, std::make_shared<SimulatedUsbScreenDevice>(device, [this] { changed.send(); }));
      different = true;
    }
  }
  for (const auto& device : gone) device->unplug();
  if (different) changed.send();
}

std::vector<usbscreen::UsbDeviceInfo> SimulatedUsbBus::devices() {
  std::vector<std::shared_ptr<SimulatedUsbScreenDevice>> devices;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, device] : devices_) devices.push_back(device);
  }
  std::vector<usbscreen::UsbDeviceInfo> result;
  for (const auto& device : devices) result.push_back(device->info());
  return result;
}

std::unique_ptr<usbscreen::UsbTransport> SimulatedUsbBus::open(const std::string& serialNumber) {
  std::shared_ptr<SimulatedUsbScreenDevice> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, device] : devices_) {
      if (SimulatedUsbScreenDevice::serialNumberOf(id) == serialNumber) found = device;
    }
  }
  if (!found) throw usbscreen::UsbError(usbscreen::UsbError::Case::notFound, "no device " + serialNumber);
  return found->open();
}

std::shared_ptr<SimulatedUsbScreenDevice> SimulatedUsbBus::device(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  const auto it = devices_.find(identifier);
  return it == devices_.end() ? nullptr : it->second;
}

}  // namespace rimlo::platform
