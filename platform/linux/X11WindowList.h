#pragma once
#include <memory>

#include "platform/WindowList.h"

struct xcb_connection_t;

namespace rimlo::platform {

// The X server's windows, asked on Qt's own xcb connection (which must outlive this): the window
// manager's _NET_CLIENT_LIST_STACKING, front to back. Each client window is described by its
// geometry translated to the root, its _NET_WM_NAME, its owner's _NET_WM_PID with the owner's name
// from /proc/<pid>/comm (a window without a pid has pid 0 and an empty name), whether it is
// viewable, its _NET_WM_WINDOW_OPACITY and a layer from its type and state (dock 25, pop-up menu
// 101, kept above 3, else 0). X11 keeps no memory use or sharing state: both are 0. Desktop-type
// windows are the desktop elements. Without a window manager the list is empty. Any thread (xcb
// connections are thread-safe).
class X11WindowList final : public WindowListService {
 public:
  // The list on the connection of the Qt application of this process, or null when Qt does not
  // run on X11 (Wayland, offscreen) or there is no Qt application yet.
  static std::unique_ptr<X11WindowList> fromQtApplication();

  X11WindowList(xcb_connection_t* connection, std::uint32_t root);
  ~X11WindowList() override;

  std::optional<QVariantList> copyWindowInfo(CGWindowListOption options, CGWindowID relativeTo) const override;
  std::optional<QVariantList> createDescriptions(const std::vector<CGWindowID>& windows) const override;

 private:
  struct Atoms;
  struct Description;
  std::vector<Description> describe(const std::vector<std::uint32_t>& windows) const;

  xcb_connection_t* const connection_;
  const std::uint32_t root_;
  std::unique_ptr<const Atoms> atoms_;  // interned once, at construction
};

}  // namespace rimlo::platform
