#pragma once
#include <QPixmap>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VidlaneRimlo/catalog/DeviceModel.h"

namespace rimlo {

// The symbols of the live views. Models and the status texts name symbols by the platform symbol
// names ("iphone.gen3", "lock.fill"); we draw our own icons, one SVG per role under
// <resources>/icons/, and this table maps the one to the other. Any thread, except icon().
class StatusSymbols {
 public:
  // Every symbol name a live view uses, with the file name (without ".svg") of our icon.
  static const std::vector<std::pair<std::string_view, std::string_view>>& table();
  // Our icon's file name for a symbol name; none for a name not in the table.
  static std::optional<std::string> iconName(std::string_view symbolName);
  // The icon drawn at `pixels` square, or a null pixmap (and a log line once per name) when the
  // symbol or its file is missing. Main thread.
  static QPixmap icon(std::string_view symbolName, int pixels);

  // The crossed-out symbol of a model: for phones their own symbol with ".slash", for tablets a
  // portrait or landscape rectangle by how they are held, "tv.slash" for Apple TVs.
  static std::string crossedOutDeviceSymbolName(const DeviceModel& model);
};

}  // namespace rimlo
