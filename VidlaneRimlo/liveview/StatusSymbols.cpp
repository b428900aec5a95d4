#include "VidlaneRimlo/liveview/StatusSymbols.h"

#include <QPainter>
#include <QSvgRenderer>
#include <mutex>
#include <set>

#include "foundation/files/ResourceDirectory.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

const std::vector<std::pair<std::string_view, std::string_view>>& StatusSymbols::table() {
  static const std::vector<std::pair<std::string_view, std::string_view>> kTable{
      // Device symbols (DeviceModel::systemImageName, every symbol set).
      {"iphone", "phone-gen2"},
      {"iphone.homebutton", "phone-gen1"},
      {"iphone.gen1", "phone-gen1"},
      {"iphone.gen2", "phone-gen2"},
      {"iphone.gen3", "phone-gen3"},
      {"ipad", "tablet-gen2"},
      {"ipad.homebutton", "tablet-gen1"},
      {"ipad.gen1", "tablet-gen1"},
      {"ipad.gen2", "tablet-gen2"},
      {"ipad.landscape", "tablet-gen2-landscape"},
      {"ipad.homebutton.landscape", "tablet-gen1-landscape"},
      {"ipad.gen1.landscape", "tablet-gen1-landscape"},
      {"ipad.gen2.landscape", "tablet-gen2-landscape"},
      {"appletv.fill", "tv"},
      {"visionpro", "vision"},
      {"eyeglasses", "vision"},
      // Crossed-out device symbols.
      {"iphone.slash", "phone-gen2-slash"},
      {"iphone.homebutton.slash", "phone-gen1-slash"},
      {"iphone.gen1.slash", "phone-gen1-slash"},
      {"iphone.gen2.slash", "phone-gen2-slash"},
      {"iphone.gen3.slash", "phone-gen3-slash"},
      {"ipodtouch.slash", "phone-gen1-slash"},
      {"rectangle.slash", "tablet-landscape-slash"},
      {"rectangle.portrait.slash", "tablet-portrait-slash"},
      {"tv.slash", "tv-slash"},
      {"visionpro.slash", "vision-slash"},
      // Status symbols.
      {"lock.fill", "lock"},
      {"moon.stars.fill", "moon-stars"},
      // The onboarding steps' pictures and completion mark.
      {"checkmark.circle", "checkmark-circle"},
      {"hand.raised.app.fill", "hand-raised-app"},
      {"usb", "usb-connector"},
      {"video.square.fill", "camera-badge"},
      {"square.fill", "square-badge"},
      // The device toolbar's symbols.
      {"pin.fill", "pin"},
      {"pin.slash.fill", "pin-slash"},
      {"speaker.slash.fill", "speaker-slash"},
      {"speaker.1.fill", "speaker-one"},
      {"record.circle", "record-circle"},
      {"stop.circle", "stop-circle"},
      // The settings panes' symbols.
      {"plus", "plus"},
      {"minus", "minus"},
      {"macbook.and.iphone", "laptop-and-phone"},
      {"arrow.forward.circle.fill", "arrow-forward-circle"},
  };
  return kTable;
}

std::optional<std::string> StatusSymbols::iconName(std::string_view symbolName) {
  for (const auto& [symbol, icon] : table()) {
    if (symbol == symbolName) return std::string(icon);
  }
  return std::nullopt;
}

std::string StatusSymbols::crossedOutDeviceSymbolName(const DeviceModel& model) {
  switch (model.family()) {
    case DeviceFamily::iPhone:
      return model.systemImageName() + ".slash";
    case DeviceFamily::iPod:
      return "ipodtouch.slash";
    case DeviceFamily::iPad:
      return model.isNaturallyLandscape() ? "rectangle.slash" : "rectangle.portrait.slash";
    case DeviceFamily::appleTV:
      return "tv.slash";
    case DeviceFamily::vision:
      return "visionpro.slash";
  }
  return model.systemImageName() + ".slash";
}

QPixmap StatusSymbols::icon(std::string_view symbolName, int pixels) {
  static const Logger logger = Logger::kit("StatusSymbols");
  static std::mutex reportedMutex;
  static std::set<std::string, std::less<>> reported;
  auto reportOnce = [&](LogFormat<std::string> format, const std::string& what) {
    std::lock_guard lock(reportedMutex);
    if (reported.insert(what).second) logger.error(format, what);
  };
  const auto name = iconName(symbolName);
  if (!name) {
    reportOnce("No icon for the symbol %{public}s", std::string(symbolName));
    return {};
  }
  const auto path = resourceDirectory() / "icons" / (*name + ".svg");
  QSvgRenderer renderer(QString::fromStdString(path.string()));
  if (!renderer.isValid()) {
    reportOnce("Couldn't read the icon %{public}s", path.string());
    return {};
  }
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}

}  // namespace rimlo
