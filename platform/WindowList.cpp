#include "platform/WindowList.h"

#include <QMetaType>
#include <QVariantMap>

namespace rimlo::platform::CGInterop {
namespace {

bool isNumber(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
      return true;
    default:
      return false;
  }
}

bool isString(const QVariant& value) {
  return value.metaType().id() == QMetaType::QString;
}

bool isMap(const QVariant& value) {
  return value.metaType().id() == QMetaType::QVariantMap;
}

// A rectangle from a bounds map: all four numbers present.
std::optional<QRectF> rectangle(const QVariantMap& bounds) {
  const QVariant x = bounds.value("X"), y = bounds.value("Y");
  const QVariant width = bounds.value("Width"), height = bounds.value("Height");
  if (!isNumber(x) || !isNumber(y) || !isNumber(width) || !isNumber(height)) return std::nullopt;
  return QRectF(x.toDouble(), y.toDouble(), width.toDouble(), height.toDouble());
}

std::vector<Window> parse(const std::optional<QVariantList>& list) {
  std::vector<Window> windows;
  if (!list) return windows;
  for (const QVariant& entry : *list) {
    if (auto window = Window::make(entry)) windows.push_back(std::move(*window));
  }
  return windows;
}

}  // namespace

std::optional<Window> Window::make(const QVariant& info) {
  if (!isMap(info)) return std::nullopt;
  const QVariantMap map = info.toMap();
  for (const char* key : {kCGWindowIsOnscreen, kCGWindowSharingState, kCGWindowNumber, kCGWindowLayer, kCGWindowAlpha,
                          kCGWindowMemoryUsage, kCGWindowOwnerPID}) {
    if (!isNumber(map.value(key))) return std::nullopt;
  }
  const QVariant bounds = map.value(kCGWindowBounds);
  const QVariant ownerName = map.value(kCGWindowOwnerName);
  if (!isMap(bounds) || !isString(ownerName)) return std::nullopt;
  const auto frame = rectangle(bounds.toMap());
  if (!frame) return std::nullopt;

  Window window;
  // Numbers are taken as the window server's fixed-width fields take them: truncated, not checked.
  window.windowID = static_cast<CGWindowID>(map.value(kCGWindowNumber).toLongLong());
  window.frame = *frame;
  if (const QVariant title = map.value(kCGWindowName); isString(title)) window.title = title.toString().toStdString();
  window.layer = map.value(kCGWindowLayer).toLongLong();
  window.alpha = static_cast<double>(map.value(kCGWindowAlpha).toFloat());
  window.isOnScreen = map.value(kCGWindowIsOnscreen).toDouble() != 0.0;
  window.memoryUsage = map.value(kCGWindowMemoryUsage).toLongLong();
  window.sharingState = static_cast<CGWindowSharingType>(map.value(kCGWindowSharingState).toLongLong());
  window.ownerName = ownerName.toString().toStdString();
  window.ownerPID = static_cast<pid_t>(map.value(kCGWindowOwnerPID).toLongLong());
  return window;
}

std::vector<Window> windowList(const WindowListService& service, CGWindowListOption options, CGWindowID relativeTo) {
  return parse(service.copyWindowInfo(options, relativeTo));
}

std::vector<Window> windowList(const WindowListService& service, bool excludeDesktopElements, bool onScreenOnly) {
  CGWindowListOption options = kCGWindowListOptionAll;
  if (excludeDesktopElements) options |= kCGWindowListExcludeDesktopElements;
  if (onScreenOnly) options |= kCGWindowListOptionOnScreenOnly;
  return windowList(service, options, kCGNullWindowID);
}

std::vector<Window> windowList(const WindowListService& service, bool excludeDesktopElements, Above above) {
  CGWindowListOption options = kCGWindowListOptionOnScreenAboveWindow;
  if (excludeDesktopElements) options |= kCGWindowListExcludeDesktopElements;
  return windowList(service, options, above.window);
}

std::vector<Window> windowDescriptions(const WindowListService& service, const std::vector<CGWindowID>& windows) {
  return parse(service.createDescriptions(windows));
}

}  // namespace rimlo::platform::CGInterop
