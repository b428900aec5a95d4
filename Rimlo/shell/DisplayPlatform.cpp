/*
 * Picks Qt's platform from environment variables, reading them through a passed-in function so the
 * rules can run on any set of values, then applies the choice and later logs it.
 */
#include "Rimlo/shell/DisplayPlatform.h"

#include <cstdlib>

#include "foundation/logging/Logger.h"

namespace rimlo {

DisplayPlatformChoice chooseDisplayPlatform(const std::function<std::optional<std::string>(const char*)>& variable) {
  // A variable set to an empty string counts as unset.
  const auto isSet = [&](const char* name) {
    const auto value = variable(name);
    return value && !value->empty();
  };
  if (isSet("QT_QPA_PLATFORM")) return {};
  const bool wayland =
      isSet("WAYLAND_DISPLAY") || variable("XDG_SESSION_TYPE") == std::optional<std::string>("wayland");
  if (!wayland) return {};
  // With WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 this gives xwayland; without DISPLAY it gives
  // nativeWayland.
  return {isSet("DISPLAY") ? DisplayPlatformChoice::Kind::xwayland : DisplayPlatformChoice::Kind::nativeWayland};
}

DisplayPlatformChoice applyDisplayPlatform() {
  const DisplayPlatformChoice choice = chooseDisplayPlatform([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
  // Qt reads this when the application object is made, so setting it later has no effect.
  // Overwriting is needed because an empty value, treated above as unset, may be present.
  if (choice.kind == DisplayPlatformChoice::Kind::xwayland) setenv("QT_QPA_PLATFORM", "xcb", 1);
  return choice;
}

void logDisplayPlatform(const DisplayPlatformChoice& choice) {
  const Logger logger = Logger::app("Rimlo/DisplayPlatform");
  switch (choice.kind) {
    case DisplayPlatformChoice::Kind::asConfigured:
      break;
    case DisplayPlatformChoice::Kind::xwayland:
      logger.log(
          "Running on X11 through XWayland: a native Wayland client can neither place its windows nor keep "
          "one on top");
      break;
    case DisplayPlatformChoice::Kind::nativeWayland:
      logger.log("Running natively on Wayland without XWayland: window sizes are restored, positions are not");
      break;
  }
}

}  // namespace rimlo
