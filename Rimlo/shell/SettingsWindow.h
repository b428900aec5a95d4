#pragma once
#include <functional>

namespace rimlo {

// The settings window's entry point. The settings window registers how it is shown; until one is
// registered nothing shows it, and the commands that open it find no handler (they show disabled).
// Main thread.
void registerSettingsWindow(std::function<void()> show);
bool hasSettingsWindow();
// Builds the settings window on first use and brings it to the front; nothing without one.
void showSettingsWindow();

}  // namespace rimlo
