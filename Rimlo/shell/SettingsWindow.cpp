#include "Rimlo/shell/SettingsWindow.h"

namespace rimlo {

namespace {
std::function<void()>& registered() {
  static std::function<void()> show;
  return show;
}
}  // namespace

void registerSettingsWindow(std::function<void()> show) {
  registered() = std::move(show);
}

bool hasSettingsWindow() {
  return static_cast<bool>(registered());
}

void showSettingsWindow() {
  if (registered()) registered()();
}

}  // namespace rimlo
