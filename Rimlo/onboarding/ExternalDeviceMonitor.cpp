#include "Rimlo/onboarding/ExternalDeviceMonitor.h"

namespace rimlo {
namespace {

constexpr std::size_t kIdentifierColumn = 40;

// `text` padded with spaces or cut to `width` characters; a character is a whole UTF-8 sequence.
std::string toWidth(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (starts && characters++ == width) break;
    out += text[at];
  }
  if (characters < width) out.append(width - characters, ' ');
  return out;
}

}  // namespace

std::string deviceOnboardingStateText(const std::vector<ExternalDeviceRef>& devices) {
  std::string text;
  for (const auto& device : devices) {
    if (!text.empty()) text += "\n  ";
    text += toWidth(device->id(), kIdentifierColumn) + "  " + logDescription(device->availability());
  }
  return text;
}

void ExternalDeviceMonitor::run(std::stop_token stop) const {
  logger.info("Initializing external device monitor.");
  {
    // Only whether discovery knows any device decides on the warm-up; the stream goes with it.
    auto first = devicesStream().next(stop);
    if (first && first->empty() && !stop.stop_requested()) {
      logger.log("No devices available yet, waiting a bit so device discovery can warm up.");
      clock.sleepFor(warmUp, stop);
    }
  }
  logger.log("Initialized external device monitor.");

  auto lists = devicesStream();
  // The monitor's own copy of what it published; the observer's fields belong to the main thread.
  std::set<std::string> newlyAvailable;
  bool first = true;
  while (auto devices = lists.next(stop)) {
    // A list that was waiting when the stop came is not handled.
    if (stop.stop_requested()) break;
    logger.info("Device onboarding observer state:\n  %{public}s", deviceOnboardingStateText(*devices));
    if (!observerExists()) break;
    DeviceListPublication publication;
    for (const auto& device : *devices) {
      if (device->availability() != DeviceAvailability::available) newlyAvailable.insert(device->id());
    }
    publication.newlyAvailableDeviceIds = newlyAvailable;
    if (first) {
      std::set<std::string> present;
      for (const auto& device : *devices) present.insert(device->id());
      publication.availableAtStartDeviceIds = std::move(present);
      first = false;
    }
    publication.devices = std::move(*devices);
    publish(std::move(publication));
  }
  logger.log("External device monitor stopped.");
}

}  // namespace rimlo
