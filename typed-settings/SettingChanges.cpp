#include "typed-settings/SettingChanges.h"

#include <QPointer>

namespace rimlo {

BoolSettingChanges::BoolSettingChanges(UserDefaults& defaults, StorageKey<bool> key, QObject* parent)
    : QObject(parent), defaults_(defaults), key_(std::move(key)) {
  // The store calls on the main queue; the guard drops a call that arrives after this went.
  subscription_ = defaults_.onChange([self = QPointer<BoolSettingChanges>(this)](const std::string& changedKey) {
    if (self && changedKey == self->key_.key()) emit self->changed(self->value());
  });
}

BoolSettingChanges* settingChanges(UserDefaults& defaults, StorageKey<bool> key, QObject* parent) {
  return new BoolSettingChanges(defaults, std::move(key), parent);
}

}  // namespace rimlo
