#pragma once
#include <QObject>
#include <memory>
#include <utility>

#include "typed-settings/SettingObserver.h"
#include "typed-settings/StorageKey.h"

namespace rimlo {

// A stored-setting binding for views: reads and writes one key in a store (the standard one unless
// given) and says when it changed. Main thread only. For the optional kinds a missing entry shows as
// nothing, whatever the key's initial holds.
template <SettingKind Value>
class AppStorage {
 public:
  explicit AppStorage(StorageKey<Value> key, UserDefaults& defaults = UserDefaults::standard())
      : key_(std::move(key)),
        defaults_(&defaults),
        observer_(std::make_unique<SettingObserver>(defaults, key_.key())) {}

  Value value() const { return key_.read(*defaults_); }
  void setValue(const Value& value) const { key_.write(*defaults_, value); }
  const StorageKey<Value>& storageKey() const { return key_; }

  // Calls `slot` on the main thread after each change of the setting, while `context` lives.
  template <class Slot>
  QMetaObject::Connection onChange(const QObject* context, Slot&& slot) const {
    return QObject::connect(observer_.get(), &SettingObserver::changed, context, std::forward<Slot>(slot));
  }
  SettingObserver* observer() const { return observer_.get(); }

 private:
  StorageKey<Value> key_;
  UserDefaults* defaults_;
  std::unique_ptr<SettingObserver> observer_;
};

}  // namespace rimlo
