#pragma once
#include <cstdint>

namespace rimlo::platform {

// Puts an X11 window on every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF) or back on the current
// one, on the connection of this process's Qt application. A mapped window is moved by a client
// message to the root, as EWMH asks (the window manager sets the property); an unmapped one gets the
// property itself, which the window manager reads when it maps it. Returns false where Qt does not
// run on X11 (Wayland, offscreen) or the window is 0. Main thread.
bool setX11WindowOnAllDesktops(std::uint32_t window, bool allDesktops);

}  // namespace rimlo::platform
