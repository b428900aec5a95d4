#include "typed-settings/SettingObserver.h"

#include <QPointer>

namespace rimlo {

SettingObserver::SettingObserver(UserDefaults& defaults, std::string key, QObject* parent)
    : QObject(parent), key_(std::move(key)) {
  // The store calls back on the main queue; the subscription dies with this object, so no call can
  // reach it afterwards from the main thread.
  subscription_ = defaults.onChange([this](const std::string& changedKey) {
    if (changedKey == key_) emit changed();
  });
}

}  // namespace rimlo
