#include "VidlaneRimlo/bridge/VirtualDevicesFromEnvironment.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "VidlaneRimlo/catalog/DeviceModelID.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::kit("VidlaneRimlo/VirtualDevicesFromEnvironment");
  return instance;
}

// `text` for a log line: control characters (C0, DEL, C1) and backslashes escaped, bytes that are
// not UTF-8 replaced, and no more than `maxCharacters` characters, the cut marked with an ellipsis.
// The variable is whatever the environment holds; its escape sequences must not reach a terminal
// that shows the log.
std::string printable(const std::string& text, std::size_t maxCharacters = 64) {
  const QList<uint> characters = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
  std::string out;
  for (qsizetype i = 0; i < characters.size(); ++i) {
    if (static_cast<std::size_t>(i) == maxCharacters) return out + "\u2026";
    const uint c = characters[i];
    char escape[8];
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else if (c >= 0x80 && c <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      const char32_t one = c;
      out += QString::fromUcs4(&one, 1).toStdString();
    }
  }
  return out;
}

// The codes tried, in this order. Every family's table knows each code before the first one it
// does not, so a finish the model was sold in is found without trying an unknown code.
std::vector<std::string> candidateColors(const DeviceModel& model) {
  if (model.family() == DeviceFamily::iPod) return {"black", "white", "pink", "blue", "red", "yellow"};
  return {"1", "2", "3", "4", "5", "6", "7", "8", "9", "11", "12"};
}

}  // namespace

std::optional<std::string> reportedEnclosureColor(const DeviceModel& model, DeviceFinish finish) {
  const DeviceFamily family = model.family();
  if (family == DeviceFamily::appleTV || family == DeviceFamily::vision) return std::nullopt;
  for (const std::string& color : candidateColors(model)) {
    if (resolveDeviceFinish(model, color) == finish) return color;
  }
  return std::nullopt;
}

std::optional<platform::VirtualDeviceSpec> virtualDeviceSpec(const platform::VirtualDeviceRequest& request,
                                                             int ordinal) {
  const auto model = DeviceModel::fromID(request.productType);
  if (!model) {
    logger().error("RIMLO_VIRTUAL_DEVICES names %{public}s, which is no known device model; it is left out.",
                   printable(request.productType));
    return std::nullopt;
  }
  platform::VirtualDeviceSpec spec;
  spec.identifier = "virtual-" + std::to_string(ordinal) + "-" + model->id;
  spec.productType = model->id;
  spec.marketingName = model->localizedMarketingName;
  spec.name = "Simulated " + model->localizedMarketingName;
  spec.isAppleTV = model->family() == DeviceFamily::appleTV;
  // A television streams a landscape picture; a phone or tablet its portrait screen, which turns.
  const auto index = catalogIndex(model->modelID);
  const auto size = spec.isAppleTV && index ? DeviceModel::appleTVPixelSize(index->slot) : model->screenPixelSize();
  spec.screenWidthPixels = static_cast<int>(std::lround(size.width));
  spec.screenHeightPixels = static_cast<int>(std::lround(size.height));

  // A finish the model was not sold in is still honoured when some colour code stands for it (the
  // frames fall back to a look-alike); one no code of the model can report falls back to its first.
  const auto sold = model->finishes();
  std::optional<DeviceFinish> finish;
  if (!sold.empty()) finish = sold.front();
  if (request.finish) {
    const auto asked = deviceFinishFromRawValue(*request.finish);
    if (asked && reportedEnclosureColor(*model, *asked)) {
      finish = asked;
    } else {
      logger().error("%{public}s cannot report the finish %{public}s; showing its first finish.", model->id,
                     printable(*request.finish));
    }
  }
  if (finish) {
    spec.enclosureColor = reportedEnclosureColor(*model, *finish).value_or("");
    if (!spec.enclosureColor.empty()) {
      const auto white = model->whiteFrontFinishes();
      spec.deviceColor = std::find(white.begin(), white.end(), *finish) != white.end() ? "2" : "1";
    }
  }
  return spec;
}

platform::VirtualDeviceSpec virtualDeviceSpecWithoutModel(const DeviceModel& like, int ordinal) {
  const auto chips = like.socIDs();
  char identifier[40];
  std::snprintf(identifier, sizeof identifier, "%08d-%016X", chips.empty() ? 0 : chips.front(),
                static_cast<unsigned>(ordinal));
  platform::VirtualDeviceSpec spec;
  spec.identifier = identifier;
  spec.name = "Simulated device " + std::to_string(ordinal);
  const auto size = like.screenPixelSize();
  spec.screenWidthPixels = static_cast<int>(std::lround(size.width));
  spec.screenHeightPixels = static_cast<int>(std::lround(size.height));
  return spec;
}

std::vector<std::shared_ptr<platform::VirtualDevice>> addVirtualDevices(platform::VirtualDeviceRegistry& registry,
                                                                        const std::string& text,
                                                                        VirtualScreenPath path) {
  std::vector<std::shared_ptr<platform::VirtualDevice>> added;
  std::vector<platform::LeftOutVirtualDeviceEntry> leftOut;
  const auto requests = platform::parseVirtualDeviceRequests(text, &leftOut);
  for (const auto& entry : leftOut) {
    if (entry.reason == platform::LeftOutVirtualDeviceEntry::Reason::tooLong) {
      logger().error("RIMLO_VIRTUAL_DEVICES entry %{public}s of %ld bytes is too long; it is left out.",
                     printable(entry.entry, 32), static_cast<long>(entry.entry.size()));
    } else {
      logger().error(
          "RIMLO_VIRTUAL_DEVICES entry %{public}s is malformed (a product type, then optionally ':' and a finish, as "
          "in iPhone15,2:blue); it is left out.",
          printable(entry.entry));
    }
  }
  int ordinal = 0;
  for (const auto& request : requests) {
    auto spec = virtualDeviceSpec(request, ++ordinal);
    if (!spec) continue;
    if (path == VirtualScreenPath::usb) {
      if (spec->isAppleTV) {
        logger().error("%{public}s has no USB side to stream its screen over; it is left out.", spec->productType);
        continue;
      }
      char identifier[32];
      std::snprintf(identifier, sizeof identifier, "0000FA4E-%016X", static_cast<unsigned>(ordinal));
      spec->identifier = identifier;
      spec->screenOverUsb = true;
    }
    auto device = registry.add(*spec);
    device->attach();
    if (!spec->isAppleTV) device->pair();
    logger().notice("Simulating %{public}s as %{public}s.", spec->productType, spec->identifier);
    added.push_back(std::move(device));
  }
  return added;
}

}  // namespace rimlo
