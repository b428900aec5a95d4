#pragma once
#include <sys/types.h>
#include <QRectF>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rimlo::platform {

using CGWindowID = std::uint32_t;
inline constexpr CGWindowID kCGNullWindowID = 0;
using CGWindowSharingType = std::uint32_t;

// Which windows a window-list query returns; the values may be joined.
using CGWindowListOption = std::uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 2;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 4;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 8;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;

// The keys of one window's description. "kCGWindowBounds" holds a map with the numbers "X", "Y",
// "Width" and "Height" (screen coordinates, y down).
inline constexpr const char* kCGWindowNumber = "kCGWindowNumber";
inline constexpr const char* kCGWindowBounds = "kCGWindowBounds";
inline constexpr const char* kCGWindowName = "kCGWindowName";
inline constexpr const char* kCGWindowLayer = "kCGWindowLayer";
inline constexpr const char* kCGWindowAlpha = "kCGWindowAlpha";
inline constexpr const char* kCGWindowIsOnscreen = "kCGWindowIsOnscreen";
inline constexpr const char* kCGWindowMemoryUsage = "kCGWindowMemoryUsage";
inline constexpr const char* kCGWindowSharingState = "kCGWindowSharingState";
inline constexpr const char* kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr const char* kCGWindowOwnerPID = "kCGWindowOwnerPID";

// The layers a window stands in, from the window manager's hints.
inline constexpr std::int64_t kNormalWindowLayer = 0;
inline constexpr std::int64_t kFloatingWindowLayer = 3;  // kept above the others
inline constexpr std::int64_t kDockWindowLayer = 25;
inline constexpr std::int64_t kPopUpMenuWindowLayer = 101;

// The desktop's list of windows, as its window server describes them: each window one QVariantMap
// under the keys above, front to back. The system's (an X server's, through Qt's connection) or an
// empty one where windows cannot be listed (Wayland, offscreen). Any thread.
class WindowListService {
 public:
  virtual ~WindowListService() = default;
  // The windows `options` selects, relative to `relativeTo` for the above, below and including
  // options; none when the server could not be asked.
  virtual std::optional<QVariantList> copyWindowInfo(CGWindowListOption options, CGWindowID relativeTo) const = 0;
  // The descriptions of the given windows, in the order given; a window that does not exist is left out.
  virtual std::optional<QVariantList> createDescriptions(const std::vector<CGWindowID>& windows) const = 0;
};

// Typed entries of the window list. No operation throws or logs: an entry that does not parse is
// left out, and a failed query gives an empty list. Any thread.
namespace CGInterop {

struct Window {
  CGWindowID windowID = 0;
  QRectF frame;
  std::optional<std::string> title;
  std::int64_t layer = 0;
  double alpha = 1.0;  // read in single precision, as the window server keeps it
  bool isOnScreen = false;
  std::int64_t memoryUsage = 0;
  CGWindowSharingType sharingState = 0;
  std::string ownerName;
  pid_t ownerPID = 0;

  // One element of a window list, or none when it is no map, misses a required key, holds a value
  // of another type under one, or has bounds that are no rectangle. The title is optional.
  static std::optional<Window> make(const QVariant& info);

  bool operator==(const Window&) const = default;
};

// The marker of the relative window of windowList(service, excludeDesktopElements, Above{window}).
struct Above {
  CGWindowID window = kCGNullWindowID;
};

// The windows of a query, in the service's order, the entries that do not parse left out.
std::vector<Window> windowList(const WindowListService& service, CGWindowListOption options, CGWindowID relativeTo);
// Every window (both false), or only the on-screen ones, optionally without the desktop's own.
std::vector<Window> windowList(const WindowListService& service, bool excludeDesktopElements, bool onScreenOnly);
// The on-screen windows in front of `above.window`.
std::vector<Window> windowList(const WindowListService& service, bool excludeDesktopElements, Above above);
// The given windows' descriptions; an empty list gives an empty result.
std::vector<Window> windowDescriptions(const WindowListService& service, const std::vector<CGWindowID>& windows);

}  // namespace CGInterop

}  // namespace rimlo::platform
