#pragma once
#include <functional>
#include <optional>
#include <string>

namespace rimlo {

// Which of Qt's platforms the program runs on, decided before the application object exists.
struct DisplayPlatformChoice {
  enum class Kind {
    asConfigured,   // QT_QPA_PLATFORM is set, or the session is no Wayland one: Qt decides
    xwayland,       // a Wayland session with XWayland: X11, so that windows can be placed
    nativeWayland,  // a Wayland session without XWayland: sizes restore, positions do not
  };
  Kind kind = Kind::asConfigured;
};

// The choice for an environment (`variable` answers none for an unset variable). Pure.
DisplayPlatformChoice chooseDisplayPlatform(const std::function<std::optional<std::string>(const char*)>& variable);
// The choice for this process's environment; sets QT_QPA_PLATFORM to "xcb" for XWayland. Call it
// first in main(), before the application object is made.
DisplayPlatformChoice applyDisplayPlatform();
// Says why, in the log (once logging runs).
void logDisplayPlatform(const DisplayPlatformChoice& choice);

}  // namespace rimlo
