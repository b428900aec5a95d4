#include "platform/linux/X11WindowList.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QVariantMap>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/handles/Owned.h"

namespace rimlo::platform {
namespace {

void freeXcbReply(void* reply) noexcept {
  std::free(reply);
}
// Replies and errors of xcb are malloc'ed for the caller.
template <class T>
using XcbReply = Owned<T, freeXcbReply>;

// The most windows and property words read: properties are other clients' data.
constexpr std::uint32_t kMaxWindows = 16384;
constexpr std::uint32_t kMaxTitleWords = 1024;
constexpr std::uint32_t kMaxAtomWords = 64;

template <class Reply, class Cookie, class Function>
XcbReply<Reply> reply(xcb_connection_t* connection, Cookie cookie, Function function) {
  xcb_generic_error_t* error = nullptr;
  XcbReply<Reply> result(function(connection, cookie, &error));
  XcbReply<xcb_generic_error_t> ownedError(error);
  if (ownedError) return {};
  return result;
}

XcbReply<xcb_get_property_reply_t> propertyReply(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
  return reply<xcb_get_property_reply_t>(connection, cookie, xcb_get_property_reply);
}

// The 32-bit words of a property of the given format, or none.
std::vector<std::uint32_t> words(const xcb_get_property_reply_t* property) {
  if (property == nullptr || property->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property));
  const int length = xcb_get_property_value_length(property) / 4;
  return std::vector<std::uint32_t>(values, values + std::max(length, 0));
}

std::optional<std::uint32_t> firstWord(const xcb_get_property_reply_t* property) {
  const auto values = words(property);
  if (values.empty()) return std::nullopt;
  return values.front();
}

// What /proc says the process is called, or an empty text (no such process, or another's /proc).
std::string processName(pid_t pid) {
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return {};
  return name;
}

}  // namespace

struct X11WindowList::Atoms {
  xcb_atom_t clientListStacking = XCB_ATOM_NONE;
  xcb_atom_t name = XCB_ATOM_NONE;
  xcb_atom_t utf8String = XCB_ATOM_NONE;
  xcb_atom_t pid = XCB_ATOM_NONE;
  xcb_atom_t opacity = XCB_ATOM_NONE;
  xcb_atom_t state = XCB_ATOM_NONE;
  xcb_atom_t stateAbove = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_ATOM_NONE;
  xcb_atom_t typeDesktop = XCB_ATOM_NONE;
  xcb_atom_t typeDock = XCB_ATOM_NONE;
  xcb_atom_t typePopUpMenu = XCB_ATOM_NONE;
  xcb_atom_t typeDropDownMenu = XCB_ATOM_NONE;
};

struct X11WindowList::Description {
  std::uint32_t window = 0;
  bool isOnScreen = false;
  bool isDesktop = false;
  QVariantMap info;
};

std::unique_ptr<X11WindowList> X11WindowList::fromQtApplication() {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (application == nullptr) return nullptr;
  auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  xcb_connection_t* connection = x11->connection();
  const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  if (screens.rem == 0) return nullptr;
  return std::make_unique<X11WindowList>(connection, screens.data->root);
}

X11WindowList::X11WindowList(xcb_connection_t* connection, std::uint32_t root) : connection_(connection), root_(root) {
  auto atoms = std::make_unique<Atoms>();
  const std::array<std::pair<const char*, xcb_atom_t*>, 12> names{{
      {"_NET_CLIENT_LIST_STACKING", &atoms->clientListStacking},
      {"_NET_WM_NAME", &atoms->name},
      {"UTF8_STRING", &atoms->utf8String},
      {"_NET_WM_PID", &atoms->pid},
      {"_NET_WM_WINDOW_OPACITY", &atoms->opacity},
      {"_NET_WM_STATE", &atoms->state},
      {"_NET_WM_STATE_ABOVE", &atoms->stateAbove},
      {"_NET_WM_WINDOW_TYPE", &atoms->type},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", &atoms->typeDesktop},
      {"_NET_WM_WINDOW_TYPE_DOCK", &atoms->typeDock},
      {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &atoms->typePopUpMenu},
      {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", &atoms->typeDropDownMenu},
  }};
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i].first;
    cookies[i] = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto interned = reply<xcb_intern_atom_reply_t>(connection_, cookies[i], xcb_intern_atom_reply))
      *names[i].second = interned->atom;
  }
  atoms_ = std::move(atoms);
}

X11WindowList::~X11WindowList() = default;

std::vector<X11WindowList::Description> X11WindowList::describe(const std::vector<std::uint32_t>& windows) const {
  struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t name, pid, opacity, state, type;
  };
  const Atoms& atoms = *atoms_;
  // Every request first, then every reply: one round trip for the whole list.
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (const std::uint32_t window : windows) {
    cookies.push_back({
        xcb_get_window_attributes(connection_, window),
        xcb_get_geometry(connection_, window),
        xcb_translate_coordinates(connection_, window, root_, 0, 0),
        xcb_get_property(connection_, 0, window, atoms.name, atoms.utf8String, 0, kMaxTitleWords),
        xcb_get_property(connection_, 0, window, atoms.pid, XCB_ATOM_CARDINAL, 0, 1),
        xcb_get_property(connection_, 0, window, atoms.opacity, XCB_ATOM_CARDINAL, 0, 1),
        xcb_get_property(connection_, 0, window, atoms.state, XCB_ATOM_ATOM, 0, kMaxAtomWords),
        xcb_get_property(connection_, 0, window, atoms.type, XCB_ATOM_ATOM, 0, kMaxAtomWords),
    });
  }
  std::vector<Description> descriptions;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Cookies& c = cookies[i];
    // Every reply is collected, also of a window that went meanwhile, so none is left queued.
    auto attributes =
        reply<xcb_get_window_attributes_reply_t>(connection_, c.attributes, xcb_get_window_attributes_reply);
    auto geometry = reply<xcb_get_geometry_reply_t>(connection_, c.geometry, xcb_get_geometry_reply);
    auto origin = reply<xcb_translate_coordinates_reply_t>(connection_, c.origin, xcb_translate_coordinates_reply);
    auto name = propertyReply(connection_, c.name);
    auto pid = propertyReply(connection_, c.pid);
    auto opacity = propertyReply(connection_, c.opacity);
    auto state = propertyReply(connection_, c.state);
    auto type = propertyReply(connection_, c.type);
    if (!attributes || !geometry || !origin) continue;

    const auto types = words(type.get());
    const auto states = words(state.get());
    const auto has = [](const std::vector<std::uint32_t>& list, xcb_atom_t atom) {
      return atom != XCB_ATOM_NONE && std::find(list.begin(), list.end(), atom) != list.end();
    };
    std::int64_t layer = kNormalWindowLayer;
    if (has(types, atoms.typeDock)) {
      layer = kDockWindowLayer;
    } else if (has(types, atoms.typePopUpMenu) || has(types, atoms.typeDropDownMenu)) {
      layer = kPopUpMenuWindowLayer;
    } else if (has(states, atoms.stateAbove)) {
      layer = kFloatingWindowLayer;
    }
    const pid_t ownerPID = static_cast<pid_t>(firstWord(pid.get()).value_or(0));
    const std::uint32_t opacityWord = firstWord(opacity.get()).value_or(0xffffffffu);

    Description description;
    description.window = windows[i];
    description.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    description.isDesktop = has(types, atoms.typeDesktop);
    QVariantMap& info = description.info;
    info[kCGWindowNumber] = QVariant::fromValue<qulonglong>(windows[i]);
    info[kCGWindowBounds] = QVariantMap{{"X", double(origin->dst_x)},
                                        {"Y", double(origin->dst_y)},
                                        {"Width", double(geometry->width)},
                                        {"Height", double(geometry->height)}};
    if (name && name->format == 8 && name->type == atoms.utf8String) {
      info[kCGWindowName] = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name.get())),
                                              xcb_get_property_value_length(name.get()));
    }
    info[kCGWindowLayer] = QVariant::fromValue<qlonglong>(layer);
    info[kCGWindowAlpha] = static_cast<float>(static_cast<double>(opacityWord) / 0xffffffffu);
    info[kCGWindowIsOnscreen] = description.isOnScreen;
    info[kCGWindowMemoryUsage] = QVariant::fromValue<qlonglong>(0);
    info[kCGWindowSharingState] = QVariant::fromValue<qulonglong>(0);
    info[kCGWindowOwnerName] = QString::fromStdString(processName(ownerPID));
    info[kCGWindowOwnerPID] = QVariant::fromValue<qlonglong>(ownerPID);
    descriptions.push_back(std::move(description));
  }
  return descriptions;
}

std::optional<QVariantList> X11WindowList::copyWindowInfo(CGWindowListOption options, CGWindowID relativeTo) const {
  auto stacking = propertyReply(connection_, xcb_get_property(connection_, 0, root_, atoms_->clientListStacking,
                                                              XCB_ATOM_WINDOW, 0, kMaxWindows));
  if (!stacking) return std::nullopt;
  // The stacking list runs bottom to top; the window list front to back.
  std::vector<std::uint32_t> windows = words(stacking.get());
  std::reverse(windows.begin(), windows.end());
  const std::vector<Description> all = describe(windows);

  const bool above = (options & kCGWindowListOptionOnScreenAboveWindow) != 0;
  const bool below = (options & kCGWindowListOptionOnScreenBelowWindow) != 0;
  const bool including = (options & kCGWindowListOptionIncludingWindow) != 0;
  const bool onScreenOnly = (options & kCGWindowListOptionOnScreenOnly) != 0 || above || below;
  const auto relative =
      std::find_if(all.begin(), all.end(), [&](const Description& d) { return d.window == relativeTo; });
  if ((above || below) && relativeTo != kCGNullWindowID && relative == all.end()) return QVariantList{};

  QVariantList list;
  for (auto it = all.begin(); it != all.end(); ++it) {
    // Including the relative window itself means something only beside above or below.
    if ((above || below) && relativeTo != kCGNullWindowID) {
      const bool keep = (above && it < relative) || (below && it > relative) || (including && it == relative);
      if (!keep) continue;
    }
    if (onScreenOnly && !it->isOnScreen) continue;
    if ((options & kCGWindowListExcludeDesktopElements) != 0 && it->isDesktop) continue;
    list.push_back(it->info);
  }
  return list;
}

std::optional<QVariantList> X11WindowList::createDescriptions(const std::vector<CGWindowID>& windows) const {
  QVariantList list;
  for (const Description& description : describe(std::vector<std::uint32_t>(windows.begin(), windows.end())))
    list.push_back(description.info);
  return list;
}

}  // namespace rimlo::platform
