#include "platform/linux/X11WindowDesktops.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace rimlo::platform {
namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::uint32_t> cardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
  const auto cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection, cookie, nullptr), &std::free);
  if (!reply || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

}  // namespace

bool setX11WindowOnAllDesktops(std::uint32_t window, bool allDesktops) {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (application == nullptr || window == 0) return false;
  auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return false;
  xcb_connection_t* connection = x11->connection();
  const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  if (screens.rem == 0) return false;
  const xcb_window_t root = screens.data->root;
  const xcb_atom_t desktopAtom = atom(connection, "_NET_WM_DESKTOP");
  if (desktopAtom == XCB_ATOM_NONE) return false;
  const std::uint32_t desktop =
      allDesktops ? kAllDesktops : cardinal(connection, root, atom(connection, "_NET_CURRENT_DESKTOP")).value_or(0);

  const auto attributesCookie = xcb_get_window_attributes(connection, window);
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
      xcb_get_window_attributes_reply(connection, attributesCookie, nullptr), &std::free);
  if (!attributes) return false;
  if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktopAtom, XCB_ATOM_CARDINAL, 32, 1, &desktop);
  } else {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = desktopAtom;
    message.data.data32[0] = desktop;
    message.data.data32[1] = 1;  // a normal application asks
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
  }
  xcb_flush(connection);
  return true;
}

}  // namespace rimlo::platform
